// A box the engine raises while the window is idle (from a worker, served
// by the event loop, or from the GUI thread itself): while it is up, the
// window's 500 ms poll of the control and the engine's own timers stay out,
// and both run again once it is answered.
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "WindowFixture.h"
#include "platform/MessageBox.h"

namespace {

class BoxPollTest : public WindowTest {
 protected:
  // Opens unit 1 on a shown window, so the poll has the audit to read.
  TForm1& OpenStudying() {
    TForm1& form = Open();
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    Study(1);
    return form;
  }

  // While the box is up: what the control was asked and how often the
  // engine's timer ticked over more than two poll periods.
  void WatchTheBox() {
    during_box_ = [this] {
      calls_before_ = control_->calls.size();
      ticks_before_ = ticks_;
      QTest::qWait(1200);
      calls_during_ = control_->calls.size() - calls_before_;
      ticks_during_ = ticks_ - ticks_before_;
    };
  }

  // Out of any box, over the same time, the poll and the ticks do run: the
  // figures above mean something.
  void ExpectPollAndTicksOutsideTheBox() {
    const size_t calls = control_->calls.size();
    const int ticks = ticks_;
    QTest::qWait(1200);
    EXPECT_GT(control_->calls.size(), calls) << "the poll read nothing out of a box";
    EXPECT_GT(ticks_, ticks);
  }

  int ticks_ = 0;
  int ticks_before_ = 0;
  int ticks_during_ = -1;
  size_t calls_before_ = 0;
  size_t calls_during_ = 0;
};

TEST_F(BoxPollTest, AWorkersBoxServedByTheIdleLoopHoldsThePollAndTheEngineTimers) {
  TForm1& form = OpenStudying();
  qorUiHost* host = form.UiHost();
  const auto timer = host->SetTimer(20, [this] { ++ticks_; });
  ASSERT_NE(timer, 0u);
  ExpectPollAndTicksOutsideTheBox();

  WatchTheBox();
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = host->ShowMessageBox("From a worker", "Lectoria", 0); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != -1; }, 10000));
  worker.join();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(host->InWait()) << "the box was meant to come outside any wait";
  EXPECT_EQ(calls_during_, 0u) << "the poll entered the control from the box's loop";
  EXPECT_EQ(ticks_during_, 0) << "an engine timer ticked while its box was up";

  ExpectPollAndTicksOutsideTheBox();
  EXPECT_TRUE(host->KillTimer(timer));
}

TEST_F(BoxPollTest, ABoxRaisedOnTheGuiThreadHoldsThePollAndTheEngineTimers) {
  TForm1& form = OpenStudying();
  qorUiHost* host = form.UiHost();
  const auto timer = host->SetTimer(20, [this] { ++ticks_; });
  ASSERT_NE(timer, 0u);

  WatchTheBox();
  int answer = -1;
  QTimer::singleShot(0, &form,
                     [&] { answer = host->ShowMessageBox("On the GUI thread", "Lectoria", 0); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -1; }, 10000));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(calls_during_, 0u) << "the poll entered the control from the box's loop";
  EXPECT_EQ(ticks_during_, 0) << "an engine timer ticked while its box was up";

  ExpectPollAndTicksOutsideTheBox();
  EXPECT_TRUE(host->KillTimer(timer));
}

}  // namespace
