/*
 * Holds the 144 unit results in six levels of 24 and moves them to and from the units.alu table.
 * Load fills entries from CR LF lines, snapshots them in loaded_, and only then applies
 * kept-change files. SaveChanges compares each entry with that snapshot. Under the table's lock,
 * it loads a fresh manager from the file, copies only the changed entries into it and saves it;
 * without the lock in time, it writes a kept-change file instead.
 */
#include "host/qorUnitsManager.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/qorStringTokenizer.h"
#include "platform/FileIo.h"

namespace {

std::mutex g_mutex;
std::unique_ptr<qorUnitsManager> g_instance;

// atol's reading (leading blanks, a sign, digits up to the first other
// character, none giving 0), without overflow: the value is clamped to 32 bits.
int32_t ReadNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The running value is capped at INT32_MAX + 1, so long digit runs cannot overflow and
    // "-2147483648" still reaches INT32_MIN. Examples: "  -12ab" gives -12, and "abc" gives 0.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

bool qorUnit::Format(const qorUnit& e, std::string& text) {
  // An entry numbered 0 gives no text; Save would write an empty line for it.
  if (e.number == 0) return false;
  char line[128];
  // The file order puts flag second, unlike the struct; Parse uses the same file order.
  std::snprintf(line, sizeof(line), "%d:%d:%d:%d:%d:%d:%d", e.number, e.flag, e.answers, e.errors,
                e.hours, e.minutes, e.percent);
  text = line;
  return true;
}

void qorUnit::Parse(qorUnit& e, const std::string& line) {
  qorStringTokenizer tokens(line, ':');
  // A line with fewer values leaves the remaining fields untouched, and extra values are ignored.
  for (int32_t* field :
       {&e.number, &e.flag, &e.answers, &e.errors, &e.hours, &e.minutes, &e.percent}) {
    if (!tokens.HasMoreTokens()) break;
    *field = ReadNumber(tokens.NextToken());
  }
}

qorUnitsManager* qorUnitsManager::Instance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_instance) g_instance = std::make_unique<qorUnitsManager>();
  return g_instance.get();
}

void qorUnitsManager::Release() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_instance.reset();
}

qorUnitsManager::qorUnitsManager() {
  for (int g = 0; g < kLevels; ++g) {
    levels_[g].id = g;
    for (int s = 0; s < qorUnitContainerLevel::kUnits; ++s) {
      // Numbers run on across levels: level 2, slot 0 is unit 2*24+0+1 = 49.
      levels_[g].entries[s].number = g * qorUnitContainerLevel::kUnits + s + 1;
    }
  }
  // Snapshots the empty numbered table, so nothing counts as changed before a Load.
  KeepLoaded();
}

void qorUnitsManager::KeepLoaded() {
  for (uint32_t n = 1; n <= kUnitsTotal; ++n) loaded_[n - 1] = *Entry(n);
}

bool qorUnitsManager::Changed(uint32_t n) const {
  if (n < 1 || n > kUnitsTotal) return false;
  const qorUnit& now = levels_[(n - 1) / qorUnitContainerLevel::kUnits]
                           .entries[(n - 1) % qorUnitContainerLevel::kUnits];
  const qorUnit& then = loaded_[n - 1];
  return now.number != then.number || now.flag != then.flag || now.answers != then.answers ||
         now.errors != then.errors || now.hours != then.hours || now.minutes != then.minutes ||
         now.percent != then.percent;
}

qorUnitContainerLevel* qorUnitsManager::Level(uint32_t g) {
  return g < kLevels ? &levels_[g] : nullptr;
}

qorUnit* qorUnitsManager::Entry(uint32_t n) {
  if (n < 1 || n > kUnitsTotal) return nullptr;
  // Example: n = 49 gives level 48/24 = 2 and slot 48%24 = 0.
  return &levels_[(n - 1) / qorUnitContainerLevel::kUnits]
              .entries[(n - 1) % qorUnitContainerLevel::kUnits];
}

void qorUnitsManager::SetUnitName(const char* title, uint32_t n) {
  if (n < 1 || n > kUnitsTotal || title == nullptr) return;
  levels_[(n - 1) / qorUnitContainerLevel::kUnits].titles[(n - 1) % qorUnitContainerLevel::kUnits] =
      title;
}

void qorUnitsManager::SetEntryFromLine(const std::string& line) {
  qorUnit parsed;
  qorUnit::Parse(parsed, line);
  // Lines that parse to a number below 1 are dropped, including empty and non-numeric lines; Entry
  // drops numbers above 144.
  if (parsed.number < 1) return;
  if (qorUnit* entry = Entry(static_cast<uint32_t>(parsed.number))) *entry = parsed;
}

bool qorUnitsManager::Load(const std::string& path) {
  std::string line;
  // Only CR LF ends a line. A lone CR or a lone LF is dropped, so "1:0\n2:0\r\n" makes the single
  // line "1:02:0".
  bool pending_cr = false;
  const platform::ReadStatus status =
      platform::ReadFileInPieces(path, [&](const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
          const char c = data[i];
          if (c == '\r') {
            pending_cr = true;
          } else if (c == '\n') {
            if (pending_cr) {
              SetEntryFromLine(line);
              line.clear();
            }
          } else {
            line += c;
            pending_cr = false;
            if (line.size() > 4096) line.resize(4096);  // no line of the table is this long
          }
        }
      });
  load_failed_ =
      status == platform::ReadStatus::kFailed || status == platform::ReadStatus::kTooLarge;
  // A missing file leaves the table and loaded_ as they were, yet kept changes are still applied.
  if (status == platform::ReadStatus::kMissing) {
    ApplyKeptChanges(path);
    return false;
  }
  // What was read before a failure stays in the table.
  if (!line.empty()) SetEntryFromLine(line);
  // The snapshot comes before the kept changes, so those count as changed and the next SaveChanges
  // writes them into the table.
  KeepLoaded();
  ApplyKeptChanges(path);
  return status == platform::ReadStatus::kRead;
}

namespace {

// "<folder>", "<name>" of a path.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  // Example: "data/units.alu" gives "data/" and "units.alu"; a bare "units.alu" gives "./".
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<pid>-<k>": a kept file's own name, not the temporary one it is written
// to before its rename (which another window may be writing now).
bool KeptSuffix(const std::string& suffix) {
  // Accepts only digits, one dash and digits, with both sides non-empty: "812-3" passes, but
  // "812-3.tmp", "-3" and "8-1-2" do not.
  const size_t dash = suffix.find('-');
  return dash != std::string::npos && dash > 0 && dash + 1 < suffix.size() &&
         suffix.find_first_not_of("0123456789-") == std::string::npos &&
         suffix.find('-', dash + 1) == std::string::npos;
}

bool SameEntry(const qorUnit& a, const qorUnit& b) {
  std::string x, y;
  qorUnit::Format(a, x);
  qorUnit::Format(b, y);
  return x == y;
}

}  // namespace

void qorUnitsManager::ApplyKeptChanges(const std::string& path) {
  kept_read_.clear();
  std::string folder, name;
  SplitPath(path, folder, name);
  const std::string prefix = name + ".kept-";
  for (const std::string& file : platform::RegularFilesIn(folder)) {
    if (file.compare(0, prefix.size(), prefix) != 0 || !KeptSuffix(file.substr(prefix.size())))
      continue;
    std::string bytes;
    if (platform::ReadWholeFile(folder + file, 1 << 20, bytes) != platform::ReadStatus::kRead)
      continue;
    // The file is listed whether or not any of its lines applies, so the next saved close removes
    // it.
    kept_read_.push_back(folder + file);
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      const std::string line = bytes.substr(start, end - start);
      start = end + 2;
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      qorUnit changed, base;
      qorUnit::Parse(changed, line.substr(0, equals));
      qorUnit::Parse(base, line.substr(equals + 1));
      // Example: the line "5:1:10:2:0:30:40=5:0:0:0:0:0:0" applies only while unit 5 still formats
      // as "5:0:0:0:0:0:0".
      qorUnit* entry = changed.number >= 1 ? Entry(static_cast<uint32_t>(changed.number)) : nullptr;
      // Only over the entry it was changed from: a later save wins.
      if (entry != nullptr && base.number == changed.number && SameEntry(*entry, base)) {
        *entry = changed;
      }
    }
  }
}

bool qorUnitsManager::KeepChanges(const std::string& path,
                                  const std::vector<uint32_t>& changed) const {
  std::string text;
  for (uint32_t n : changed) {
    std::string now, then;
    qorUnit::Format(levels_[(n - 1) / qorUnitContainerLevel::kUnits]
                        .entries[(n - 1) % qorUnitContainerLevel::kUnits],
                    now);
    qorUnit::Format(loaded_[n - 1], then);
    text += now + "=" + then + "\r\n";
  }
  // Takes the first free name, with k from 1 to 999; false when all of them exist.
  for (int k = 1; k < 1000; ++k) {
    const std::string kept = path + ".kept-" + std::to_string(getpid()) + "-" + std::to_string(k);
    if (platform::IsRegularFile(kept)) continue;
    return platform::WriteFileAtomically(kept, text, 0644);
  }
  return false;
}

bool qorUnitsManager::SaveChanges(const std::string& path) {
  std::vector<uint32_t> changed;
  for (uint32_t n = 1; n <= kUnitsTotal; ++n) {
    if (Changed(n)) changed.push_back(n);
  }
  // With no changes, a missing table is still made from the empty numbered entries.
  const bool exists = platform::IsRegularFile(path);
  if (changed.empty() && exists) {
    // Changes kept by an earlier close that later saves have all replaced.
    for (const std::string& kept : kept_read_) platform::CurrentFileOps().unlink(kept);
    return true;
  }
  // Another window's close holds the table for a moment at most; past the
  // bound the changes wait for the next start (two saves without the lock
  // would race their renames). With no lock to be had here at all, the save
  // goes on without it.
  platform::FileLock lock;
  // Polls every 20 ms, about 151 tries before kLockWaitMs; any result but kBusy ends the wait.
  for (int waited = 0;; waited += 20) {
    const platform::FileLock::Result r = lock.Take(path + ".lck");
    if (r != platform::FileLock::Result::kBusy) break;
    if (waited >= kLockWaitMs) {
      std::fprintf(stderr,
                   "velarno: %s is held by another window: this window's results are kept for "
                   "the next start\n",
                   path.c_str());
      return KeepChanges(path, changed);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A separate manager, so this run's table and snapshot stay untouched.
  auto current = std::make_unique<qorUnitsManager>();
  // What another window saved meanwhile must be read whole to be kept (a
  // missing table starts from the empty one); changes kept by earlier
  // closes come with it.
  current->Load(path);
  if (current->LoadFailed()) return false;
  // Unchanged entries keep what the file now holds, including another window's saves.
  for (uint32_t n : changed) *current->Entry(n) = *Entry(n);
  if (!current->Save(path)) return false;
  // The kept files the fresh Load applied are now in the saved table.
  for (const std::string& kept : current->kept_read_) {
    platform::CurrentFileOps().unlink(kept);
  }
  return true;
}

bool qorUnitsManager::Save(const std::string& path) {
  std::string text;
  for (const auto& level : levels_) {
    for (const auto& entry : level.entries) {
      std::string line;
      qorUnit::Format(entry, line);
      text += line + "\r\n";
    }
  }
  mode_t mode = 0644;
  // When FileMode fails, as for a new file, the table gets 0644.
  if (!platform::FileMode(path, mode)) mode = 0644;
  return platform::WriteFileAtomically(path, text, mode);
}
