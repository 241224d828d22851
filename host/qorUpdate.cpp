#include "host/qorUpdate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "host/qorSettings.h"
#include "host/qorUtils.h"
#include "platform/FileIo.h"
#include "platform/MessageBox.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Files are copied through a buffer of this size.
constexpr size_t kCopyChunk = 1u << 20;

// The staged copy of a file is named NAME + kStagedMark + six letters or
// digits, beside NAME; the old file's backup is that name + kBackupSuffix.
// A start that finds such names beside a file the manifest lists knows them
// for the leftovers of an install that was cut short.
constexpr char kStagedMark[] = ".upd-";
constexpr size_t kUniqueLength = 6;
constexpr char kBackupSuffix[] = ".old";

// One file of the update on its way to the program folder.
struct UpdateFile {
  std::string name;    // as the manifest writes it
  std::string value;   // the listed CRC text
  std::string path;    // relative, '/' between folders
  std::string source;  // program folder + "upd/" + path
  std::string target;  // program folder + path
  bool target_exists = false;
  mode_t target_mode = 0;
  std::string temporary;  // the staged copy, once made
  std::string backup;     // the old target's second name, once made
};

std::string WithSlash(const std::string& folder) {
  if (folder.empty()) return "./";
  return folder.back() == '/' ? folder : folder + "/";
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

std::string CrcText(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(crc));
  return text;
}

// The entry's name in quotes, control bytes escaped.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Why a name may not be installed, or empty when it may.
std::string NameFault(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name.find('\0') != std::string::npos) return "name holds a NUL byte";
  if (name[0] == '/' || name[0] == '\\') return "absolute name";
  const char first = name[0];
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (letter && name.size() >= 2 && name[1] == ':') return "name with a drive prefix";
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..")
      return "name with an empty, \".\" or \"..\" component";
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

bool Refuse(UpdateReport& report, const std::string& reason) {
  report.outcome = UpdateReport::Outcome::kRefused;
  report.reason = reason;
  report.files.clear();
  return false;
}

bool Fail(UpdateReport& report, const std::string& reason) {
  report.outcome = UpdateReport::Outcome::kFailed;
  report.reason = reason;
  report.files.clear();
  return false;
}

// The checks of a listed file and its target that need no reading; on success
// notes the target's mode.
std::string FileFault(UpdateFile& file) {
  struct stat info {};
  if (lstat(file.source.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "not in upd";
    return "upd/" + file.path + ": " + ErrorText(errno);
  }
  if (!S_ISREG(info.st_mode)) return "upd/" + file.path + " is not a regular file";
  if (lstat(file.target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return file.path + " is not a regular file";
    file.target_exists = true;
    file.target_mode = info.st_mode & 0777;
    return {};
  }
  if (errno != ENOENT) return file.path + ": " + ErrorText(errno);
  const std::string folder = platform::FolderOf(file.target);
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return "the folder of " + file.path + " does not exist";
  return {};
}

// Reads n bytes at the offset through the table; false on a read that fails
// or ends early.
bool ReadChunk(const platform::FileOps& ops, int fd, char* buffer, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ops.read_at(fd, buffer + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {
      errno = EIO;  // the file got shorter while it was copied
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool WriteChunk(const platform::FileOps& ops, int fd, const char* data, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ops.write_at(fd, data + done, n - done, at + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// The copy's mode is the source's.
constexpr mode_t kSourceMode = ~mode_t{0};

// Copies the regular file `from` (`label` in what is said of it) to a new
// file that `create` opens (-1 with errno when it cannot), whose name then
// goes to `copy`. Exactly the size seen at the start is copied: a file still
// growing gives a copy whose CRC does not match, never an unbounded copy.
// The copy gets `mode`, is flushed and closed; crc is the CRC-32 of the
// bytes as they went into it. What failed, or empty.
std::string CopyToNewFile(const platform::FileOps& ops, const std::string& from,
                          const std::string& label, const std::function<int(std::string&)>& create,
                          std::string& copy, mode_t mode, std::vector<char>& buffer,
                          uint32_t& crc) {
  const int in = ops.open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (in < 0) return "cannot open " + label + ": " + ErrorText(errno);
  struct stat info {};
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ops.close(in);
    return label + " is not a regular file";
  }
  std::string name;
  const int out = create(name);
  if (out < 0) {
    const std::string fault = "cannot create a copy of " + label + ": " + ErrorText(errno);
    ops.close(in);
    return fault;
  }
  copy = name;
  std::string fault;
  crc = 0;
  for (off_t at = 0; fault.empty() && at < info.st_size;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(info.st_size - at, buffer.size()));
    if (!ReadChunk(ops, in, buffer.data(), n, at))
      fault = "cannot read " + label + ": " + ErrorText(errno);
    else if (!WriteChunk(ops, out, buffer.data(), n, at))
      fault = "cannot copy " + label + ": " + ErrorText(errno);
    else
      crc = Crc32Update(crc, buffer.data(), static_cast<uint32_t>(n));
    at += static_cast<off_t>(n);
  }
  ops.close(in);
  if (fault.empty() && ops.chmod(out, mode == kSourceMode ? info.st_mode & 0777 : mode) != 0)
    fault = "cannot set the mode of the copy of " + label + ": " + ErrorText(errno);
  if (fault.empty() && ops.fsync(out) != 0)
    fault = "cannot flush the copy of " + label + ": " + ErrorText(errno);
  if (ops.close(out) != 0 && fault.empty())
    fault = "cannot close the copy of " + label + ": " + ErrorText(errno);
  return fault;
}

// Copies the listed file to a new temporary file beside its target with the
// target's permission bits (the source's for a new file), flushes it and
// checks the CRC text of what was copied (the file's second reading). An
// empty result when the copy is good.
std::string StageFile(const platform::FileOps& ops, UpdateFile& file, std::vector<char>& buffer) {
  const auto create = [&](std::string& name) {
    name = file.target + kStagedMark + "XXXXXX";
    return ops.open_temporary(name);
  };
  uint32_t crc = 0;
  std::string fault =
      CopyToNewFile(ops, file.source, "upd/" + file.path, create, file.temporary,
                    file.target_exists ? file.target_mode : kSourceMode, buffer, crc);
  if (fault.empty() && CrcText(crc) != file.value)
    fault = "the copy's CRC is " + CrcText(crc) + ", listed as " + file.value;
  return fault;
}

void RemoveTemporaries(const platform::FileOps& ops, std::vector<UpdateFile>& files) {
  for (UpdateFile& file : files) {
    if (!file.temporary.empty()) ops.unlink(file.temporary);
    file.temporary.clear();
  }
}

// Every listed file is already in the program folder with its listed CRC.
// Only regular files are read: a FIFO or a device put there is no match.
bool AllInPlace(const std::vector<UpdateFile>& files) {
  if (files.empty()) return false;
  for (const UpdateFile& file : files) {
    struct stat info {};
    if (lstat(file.target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (CrcText(FileCrc32(file.target.c_str(), 0, 0, 0)) != file.value) return false;
  }
  return true;
}

// Gives each existing target a backup beside it: a second name (a hard
// link: no copy, and the old contents stay whole whatever is renamed over the
// target), else, where the file system has no links (vfat, exFAT, a share
// without Unix extensions), a flushed copy with the target's mode. Either way
// the target keeps its name until the new file replaces it, so no moment
// leaves the program without it. An empty result when every backup was made;
// a part-made copy is removed.
std::string KeepBackups(const platform::FileOps& ops, std::vector<UpdateFile>& files,
                        std::vector<char>& buffer) {
  for (UpdateFile& file : files) {
    if (!file.target_exists) continue;
    const std::string backup = file.temporary + kBackupSuffix;
    if (ops.link(file.target, backup) == 0) {
      file.backup = backup;
      continue;
    }
    const std::string no_link = ErrorText(errno);
    const auto create = [&](std::string& name) {
      name = backup;
      return ops.open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    };
    uint32_t crc = 0;
    std::string made;
    const std::string fault =
        CopyToNewFile(ops, file.target, file.path, create, made, file.target_mode, buffer, crc);
    if (!fault.empty()) {
      if (!made.empty()) ops.unlink(made);
      return Quoted(file.name) + ": cannot keep a backup of " + file.path +
             " (no second name: " + no_link + "; " + fault + ")";
    }
    file.backup = made;
  }
  return {};
}

// Removes the backups still held; false when one of them stays.
bool DropBackups(const platform::FileOps& ops, std::vector<UpdateFile>& files) {
  bool all = true;
  for (UpdateFile& file : files) {
    if (file.backup.empty()) continue;
    if (ops.unlink(file.backup) != 0 && errno != ENOENT) all = false;
    file.backup.clear();
  }
  return all;
}

// After the rename of files[failed] failed: puts each file renamed before it
// back, newest first (its backup renamed over it, or removed when it was
// new), and flushes their folders. What could not be put back, to add to
// the failure's reason (empty when everything was); a backup that could not
// be renamed back is kept under its name, which the text gives.
std::string PutBack(const platform::FileOps& ops, std::vector<UpdateFile>& files, size_t failed) {
  std::string fault;
  std::set<std::string> folders;
  for (size_t i = failed; i-- > 0;) {
    UpdateFile& file = files[i];
    folders.insert(platform::FolderOf(file.target));
    if (!file.backup.empty()) {
      if (ops.rename(file.backup, file.target) != 0) {
        fault += "; " + file.path + " could not be put back (" + ErrorText(errno) +
                 "): the old file is kept as " + file.backup;
      }
      file.backup.clear();  // put back, or kept for whoever repairs it
    } else if (ops.unlink(file.target) != 0 && errno != ENOENT) {
      fault += "; the new " + file.path + " could not be removed: " + ErrorText(errno);
    }
  }
  for (const std::string& folder : folders) ops.fsync_folder(folder);
  return fault;
}

// The base name whose staged copy or backup `entry` is named as, or empty
// when it is named as neither.
std::string LeftoverBase(const std::string& entry, bool& backup) {
  std::string stem = entry;
  const size_t suffix = std::strlen(kBackupSuffix);
  backup = stem.size() > suffix && stem.compare(stem.size() - suffix, suffix, kBackupSuffix) == 0;
  if (backup) stem.resize(stem.size() - suffix);
  const size_t mark = std::strlen(kStagedMark);
  if (stem.size() <= mark + kUniqueLength) return {};
  const size_t at = stem.size() - kUniqueLength - mark;
  if (stem.compare(at, mark, kStagedMark) != 0) return {};
  for (size_t i = at + mark; i < stem.size(); ++i) {
    const char c = stem[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
  }
  return stem.substr(0, at);
}

// Removes what an install cut short (killed, or the power lost) left beside
// the listed files: its staged copies, and the backups of old files still in
// place. A backup whose file is missing is renamed back to it. A listed name
// is never taken for a leftover, and only regular files are looked at.
void SweepLeftovers(const platform::FileOps& ops, const std::vector<UpdateFile>& files) {
  std::map<std::string, std::set<std::string>> listed;  // folder: the listed names in it
  for (const UpdateFile& file : files) {
    const std::string folder = platform::FolderOf(file.target);
    listed[folder].insert(file.target.substr(folder.size() + 1));
  }
  for (const auto& [folder, names] : listed) {
    bool renamed = false;
    for (const std::string& entry : platform::RegularFilesIn(folder)) {
      bool backup = false;
      const std::string base = LeftoverBase(entry, backup);
      if (base.empty() || names.count(entry) != 0 || names.count(base) == 0) continue;
      const std::string path = folder + "/" + entry;
      const std::string target = folder + "/" + base;
      if (backup && !PathExists(target))
        renamed = ops.rename(path, target) == 0 || renamed;
      else
        ops.unlink(path);
    }
    if (renamed) ops.fsync_folder(folder);
  }
}

// Deletes the manifest, then the rest of "upd". Why the manifest could not
// be deleted, or empty.
std::string CleanUpdateFolder(const platform::FileOps& ops, const std::string& folder) {
  std::string fault;
  if (ops.unlink(folder + kManifestName) != 0 && errno != ENOENT)
    fault = std::string(kManifestName) + " cannot be deleted: " + ErrorText(errno);
  RemoveFolderTree(folder, kUpdateFolder, 3);
  return fault;
}

}  // namespace

bool StartDetached(const std::string& executable) {
  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) == 0;
}

bool PathExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool DeleteFolderFiles(const std::string& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  // Listed first and deleted afterwards, so the listing is not disturbed.
  std::vector<std::string> doomed;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::file_status status = it->symlink_status(error);
    if (!error && status.type() != fs::file_type::directory) doomed.push_back(it->path().string());
  }
  const platform::FileOps& ops = platform::CurrentFileOps();
  for (const std::string& path : doomed) ops.unlink(path);
  return !doomed.empty();
}

bool RemoveFolderTree(const std::string& base, const std::string& relative, unsigned flags) {
  std::string path = relative;
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::string root = base.empty() || base.back() == '/' ? base : base + "/";
  const platform::FileOps& ops = platform::CurrentFileOps();
  while (!path.empty()) {
    const std::string full = root + path;
    if (flags & 1) DeleteFolderFiles(full);
    ops.remove_folder(full);  // a folder that still holds something stays
    const size_t cut = path.find_last_of('/');
    if ((flags & 2) && cut != std::string::npos)
      path.resize(cut);
    else
      path.clear();
  }
  return true;
}

bool ApplyManifest(const std::string& program_folder, const qorSettings& manifest, UpdateMode mode,
                   std::string& restart_value, UpdateReport& report) {
  report = UpdateReport{};
  const std::string folder = WithSlash(program_folder);
  const std::string manifest_label = kManifestName;
  if (manifest.over_max_bytes())
    return Refuse(report,
                  manifest_label + ": over " + std::to_string(kMaxManifestBytes) + " bytes");
  if (manifest.ignored_lines() > 0)
    return Refuse(report, manifest_label + ": " + std::to_string(manifest.ignored_lines()) +
                              (manifest.ignored_lines() == 1 ? " line" : " lines") +
                              " without '='");
  if (manifest.entries().empty()) return Refuse(report, manifest_label + ": no entry");

  // 1. Validate everything, cheap checks first.
  std::vector<UpdateFile> files;
  for (const auto& [name, value] : manifest.entries()) {
    if (name == kRestartEntry) {
      report.restart_listed = true;
      restart_value = value;
      continue;
    }
    const std::string fault = NameFault(name);
    if (!fault.empty()) return Refuse(report, Quoted(name) + ": " + fault);
    UpdateFile file;
    file.name = name;
    file.value = value;
    file.path = name;
    for (char& c : file.path)
      if (c == '\\') c = '/';
    file.source = folder + kUpdateFolder + "/" + file.path;
    file.target = folder + file.path;
    files.push_back(std::move(file));
  }
  // What an earlier install left when it was cut short goes first, whatever
  // becomes of this one.
  if (mode == UpdateMode::kInstall) SweepLeftovers(platform::CurrentFileOps(), files);
  // A manifest that outlived its own install (it could not be deleted) finds
  // every file in place: the update is done, and is not copied again.
  if (AllInPlace(files)) {
    report.outcome = UpdateReport::Outcome::kDone;
    report.already_installed = true;
    if (mode == UpdateMode::kInstall)
      report.unclean = CleanUpdateFolder(platform::CurrentFileOps(), folder);
    return false;
  }
  for (UpdateFile& file : files) {
    const std::string fault = FileFault(file);
    if (!fault.empty()) return Refuse(report, Quoted(file.name) + ": " + fault);
  }
  for (const UpdateFile& file : files) {
    const std::string crc = CrcText(FileCrc32(file.source.c_str(), 0, 0, 0));
    if (crc != file.value)
      return Refuse(report, Quoted(file.name) + ": CRC is " + crc + ", listed as " + file.value);
  }
  std::vector<std::string> names;
  for (const UpdateFile& file : files) names.push_back(file.name);
  if (mode == UpdateMode::kCheck) {
    report.outcome = UpdateReport::Outcome::kDone;
    report.files = std::move(names);
    return false;
  }

  // 2. Stage every file beside its target.
  const platform::FileOps& ops = platform::CurrentFileOps();
  std::vector<char> buffer(kCopyChunk);
  for (UpdateFile& file : files) {
    const std::string fault = StageFile(ops, file, buffer);
    if (!fault.empty()) {
      RemoveTemporaries(ops, files);
      return Refuse(report, Quoted(file.name) + ": " + fault);
    }
  }

  // 3. Keep the old files under a second name, then commit in manifest
  // order; a rename that fails puts back what was already replaced.
  if (const std::string fault = KeepBackups(ops, files, buffer); !fault.empty()) {
    RemoveTemporaries(ops, files);
    DropBackups(ops, files);
    return Refuse(report, fault);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    UpdateFile& file = files[i];
    if (ops.rename(file.temporary, file.target) != 0) {
      std::string fault = Quoted(file.name) + ": cannot rename the copy over " + file.path + ": " +
                          ErrorText(errno);
      fault += PutBack(ops, files, i);
      RemoveTemporaries(ops, files);
      DropBackups(ops, files);
      return Fail(report, fault);
    }
    file.temporary.clear();
  }
  std::set<std::string> folders;
  for (const UpdateFile& file : files) folders.insert(platform::FolderOf(file.target));
  // The renames must reach the disk before the manifest goes, or a power cut
  // could leave some old files with no update left to install.
  for (const std::string& target_folder : folders) {
    if (ops.fsync_folder(target_folder) != 0) {
      DropBackups(ops, files);
      return Fail(report, "cannot flush the folder " + target_folder + ": " + ErrorText(errno));
    }
  }

  // 4. Clean: the backups, then the manifest, so an update is never half
  // removed. A manifest that stays is found done at the next start.
  report.outcome = UpdateReport::Outcome::kDone;
  const bool backups_gone = DropBackups(ops, files);
  report.unclean = CleanUpdateFolder(ops, folder);
  if (!backups_gone) {
    report.unclean += std::string(report.unclean.empty() ? "" : "; ") +
                      "an old file's backup (NAME" + std::string(kStagedMark) + "XXXXXX" +
                      kBackupSuffix + " beside it) could not be removed";
  }
  const bool installed = !names.empty();
  report.files = std::move(names);
  report.restart = report.restart_listed && (installed || !PathExists(folder + kManifestName));
  return report.restart;
}

UpdateReport ProcessPendingUpdate(const std::string& program_folder, UpdateMode mode) {
  UpdateReport report;
  const std::string folder = WithSlash(program_folder);
  const std::string manifest_path = folder + kManifestName;
  if (!PathExists(manifest_path)) return report;
  const std::string label = kManifestName;
  struct stat info {};
  if (stat(manifest_path.c_str(), &info) != 0) {
    Refuse(report, label + ": cannot be read: " + ErrorText(errno));
    return report;
  }
  // Only a regular file is opened: a FIFO or a device could block or never end.
  if (!S_ISREG(info.st_mode)) {
    Refuse(report, label + ": not a regular file");
    return report;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxManifestBytes) {
    Refuse(report, label + ": over " + std::to_string(kMaxManifestBytes) + " bytes");
    return report;
  }
  qorSettings* settings = qorSettings::Instance();
  settings->SetFile(manifest_path);
  settings->SetMaxBytes(kMaxManifestBytes);  // it may still be growing
  if (settings->Load() == 0) {
    Refuse(report, label + ": cannot be read");
  } else {
    std::string restart_value;
    ApplyManifest(folder, *settings, mode, restart_value, report);
  }
  qorSettings::Release();
  return report;
}

namespace {

// The running executable's path, empty when it cannot be had.
std::string RunningExecutable() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return {};
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

UpdateReport ApplyPendingUpdate(const std::string& program_folder, const Restarter& restarter) {
  UpdateReport report = ProcessPendingUpdate(program_folder, UpdateMode::kInstall);
  if (report.outcome == UpdateReport::Outcome::kRefused)
    std::fprintf(stderr, "velarno: update refused: %s\n", report.reason.c_str());
  else if (report.outcome == UpdateReport::Outcome::kFailed)
    std::fprintf(stderr, "velarno: update failed: %s\n", report.reason.c_str());
  else if (!report.unclean.empty() && !report.already_installed)
    std::fprintf(stderr, "velarno: update installed, but upd could not be cleaned: %s\n",
                 report.unclean.c_str());
  if (!report.restart) return report;
  std::string executable = WithSlash(program_folder) + kProgramName;
  if (!PathExists(executable)) executable = RunningExecutable();
  if (!executable.empty() && restarter && restarter(executable)) platform::ExitProcess(1);
  std::fprintf(stderr, "velarno: cannot start %s again; going on\n",
               executable.empty() ? kProgramName : executable.c_str());
  return report;
}
