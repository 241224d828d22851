// A start the control refused because another window has the student's
// session on this program folder: the study area says so in place of a
// blank page of zeros, nothing is given up, and a later entry tries again.
#include <QLabel>

#include <algorithm>

#include "WindowFixture.h"
#include "host/qorTexts.h"
#include "platform/FileIo.h"

namespace fs = std::filesystem;

namespace {

class RefusedSessionTest : public WindowTest {
 protected:
  // The other window's hold of the session, where the engine takes it.
  void HoldSession() {
    const std::string student = MainText(12);  // the name the window gives the control
    fs::create_directories(folder_ + student);
    ASSERT_EQ(other_window_.Take(platform::RealPath(folder_) + "/" + student + "/work.lck"),
              platform::FileLock::Result::kTaken);
  }
  static QLabel* Notice(TForm1& form) { return form.findChild<QLabel*>("LabelSessionRefused"); }
  platform::FileLock other_window_;
};

TEST_F(RefusedSessionTest, TheStudyAreaSaysTheCourseIsOpenElsewhereAndALaterEntryTriesAgain) {
  TForm1& form = Open();
  form.show();
  HoldSession();
  control_->test_result = 2;
  control_->Take();
  Study(7);
  std::vector<std::string> calls = control_->Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "get 30");  // not unloaded: it started nothing
  EXPECT_FALSE(form.UnitLoaded);
  EXPECT_TRUE(form.FirstLoad);
  EXPECT_FALSE(form.AXeTAE1->isVisible());
  QLabel* notice = Notice(form);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  // In the window's language, as the box before it.
  EXPECT_EQ(notice->text(), QString::fromUtf8("Este curso est\u00e1 abierto en otra ventana.\n"
                                              "Ci\u00e9rrelo all\u00ed y vuelva para estudiar "
                                              "aqu\u00ed."));
  // A key or a tick reaches no control meanwhile.
  form.Timer1Timer();
  EXPECT_TRUE(control_->Take().empty());
  // The other window closes; the next entry starts the session.
  other_window_.Release();
  control_->test_result = 0;
  form.ShowTab(0);
  Study(7);
  EXPECT_TRUE(form.UnitLoaded);
  EXPECT_FALSE(form.FirstLoad);
  EXPECT_FALSE(notice->isVisible());
  calls = control_->Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CargarUnit 7"), calls.end());
}

TEST_F(RefusedSessionTest, ARefusalWithNoOtherWindowStillGivesTheControlUp) {
  TForm1& form = Open();
  form.show();
  control_->test_result = 2;
  control_->Take();
  Study(7);
  EXPECT_EQ(control_->Take().back(), "UnloadAll");
  EXPECT_EQ(Notice(form), nullptr);
}

}  // namespace
