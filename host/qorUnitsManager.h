// The learner's result for each of the 144 units (6 levels of 24), kept in
// the text file units.alu: one line "number:flag:answers:errors:hours:
// minutes:percent" per unit, CR LF line ends.
//
// Two windows may share one program folder: at the close the table is read
// again and only the entries this run changed are written back, under a
// lock on the table (the file "units.alu.lck" beside it), so one window
// never puts back what the other saved. A close that cannot have the lock
// within its wait writes nothing over the table: it keeps its changes in
// "units.alu.kept-<pid>-<k>" beside it (each changed entry's line, '=', and
// the line it changed from), which the next Load applies to every entry
// still as it was then and the next saved close removes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct qorUnit {
  int32_t number = 0;
  int32_t answers = 0;
  int32_t errors = 0;
  int32_t flag = 0;
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t percent = 0;

  // The file line (without CR LF); false for an entry numbered 0.
  static bool Format(const qorUnit& entry, std::string& text);
  // Fills the fields in file order from the ':'-separated values of a line;
  // fields without a value keep theirs. Values are clamped to 32 bits.
  static void Parse(qorUnit& entry, const std::string& line);
};

struct qorUnitContainerLevel {
  static constexpr int kUnits = 24;
  int32_t id = 0;
  std::string name;
  std::array<std::string, kUnits> titles;
  std::array<qorUnit, kUnits> entries;
};

class qorUnitsManager {
 public:
  static constexpr int kLevels = 6;
  static constexpr int kUnitsTotal = kLevels * qorUnitContainerLevel::kUnits;

  static qorUnitsManager* Instance();
  static void Release();

  qorUnitsManager();

  qorUnitContainerLevel* Level(uint32_t g);
  qorUnit* Entry(uint32_t n);
  void SetUnitName(const char* title, uint32_t n);
  // False when the file cannot be opened; the table then stays as it was.
  // A file that is there but could not be read whole (refused, a read error
  // part way) keeps what was read of it and is remembered (LoadFailed).
  bool Load(const std::string& path);
  // The last Load found the file but could not read it whole: saving the
  // table over it would replace the learner's results.
  bool LoadFailed() const { return load_failed_; }
  // Writes the 144 lines to a temporary file beside the target, flushes it
  // to disk and renames it over the target, so an interrupted save never
  // loses the old table; an existing file keeps its permission bits (a new
  // one gets 0644). False when the file cannot be written.
  bool Save(const std::string& path);
  // The close's save: under the table's lock, reads the file again and
  // writes back only the entries that differ from what the last Load (or
  // the start) gave. A file that is there and was not changed is not
  // written; a missing one is made. False when the file cannot be read
  // again whole or cannot be written. With the lock held by another window
  // past kLockWaitMs, the changes are kept for the next start instead
  // (false when they cannot be).
  bool SaveChanges(const std::string& path);
  // Entry n differs from what the last Load (or the start) gave.
  bool Changed(uint32_t n) const;
  void SetEntryFromLine(const std::string& line);

  // How long the close waits for another window's hold of the table.
  static constexpr int kLockWaitMs = 3000;

 private:
  std::array<qorUnitContainerLevel, kLevels> levels_;
  std::array<qorUnit, kUnitsTotal> loaded_;
  bool load_failed_ = false;
  // The kept changes the last Load read, removed once a close has saved.
  std::vector<std::string> kept_read_;
  void KeepLoaded();
  void ApplyKeptChanges(const std::string& path);
  bool KeepChanges(const std::string& path, const std::vector<uint32_t>& changed) const;
};
