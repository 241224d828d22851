// ehdd-volume: writes and inspects local volumes (NAME.FAT + NAME.DAT).
//
//   ehdd-volume build SRC_FOLDER OUT_PREFIX [--block-size N]
//   ehdd-volume list PREFIX [/PATH]
//   ehdd-volume cat PREFIX /PATH
//
// A build stamps its blocks with SOURCE_DATE_EPOCH (seconds since 1970)
// when it is set, so the same folder always gives the same volume.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ehdd/TCacheVolumenes.h"
#include "ehdd/TVolumen.h"

namespace fs = std::filesystem;

namespace {

// Default block size for build when --block-size is not given. main refuses values above
// volumen::kMaxTamBloque, and Build refuses any value at or below 289.
constexpr uint32_t kDefaultBlockSize = 4096;
// Each directory and file the build creates, and the file cat opens, is tagged with the cache's
// owner name, so the tool acts as that owner.
constexpr const char* kOwner = TCacheVolumenes::kPropietario;

// Returns exit status 2, which every argument error in main uses; runtime failures go through Fail
// and return 1.
int Usage() {
  std::fprintf(stderr,
               "usage: ehdd-volume build SRC_FOLDER OUT_PREFIX [--block-size N]\n"
               "       ehdd-volume list PREFIX [/PATH]\n"
               "       ehdd-volume cat PREFIX /PATH\n");
  return 2;
}

// Prints one stderr line prefixed with the tool name and returns 1, so callers can write "return
// Fail(...)".
int Fail(const std::string& message) {
  std::fprintf(stderr, "ehdd-volume: %s\n", message.c_str());
  return 1;
}

// Turns the volume's last error into the short text that follows "PATH: " in messages. A code not
// listed here falls back to "failed".
const char* ErrorText(TVolumen::Error error) {
  switch (error) {
    case TVolumen::Error::kNoEncontrado:
      return "not found";
    case TVolumen::Error::kEsDirectorio:
      return "is a directory";
    case TVolumen::Error::kNoEsDirectorio:
      return "not a directory";
    case TVolumen::Error::kDanado:
      return "damaged volume";
    case TVolumen::Error::kExiste:
      return "already exists";
    case TVolumen::Error::kLleno:
      return "volume full";
    case TVolumen::Error::kNombre:
      return "name too long";
    default:
      return "failed";
  }
}

// ASCII upper-casing: the names the client looks up.
std::string Upper(std::string name) {
  // Only a to z change. Bytes outside ASCII pass through untouched, so the UTF-8 name "café"
  // becomes "CAFé".
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Copies one host folder into the volume under inner, going depth-first into subfolders. inner is
// "" for the root, so a top-level "a.txt" lands at "/A.TXT". Returns 0, or the exit code of the
// first failure, which ends the whole build.
int BuildFolder(TVolumen& volume, const fs::path& folder, const std::string& inner) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // Entries are collected first because directory_iterator order is unspecified. Sorting by
  // filename gives the same creation order, and so the same volume, on every run.
  for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
  if (ec) return Fail(folder.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  // Holds the upper-cased names already seen in this folder. "a.txt" and "A.TXT" would map to one
  // volume path, so the second one is refused rather than written over the first.
  std::set<std::string> names;
  for (const auto& entry : entries) {
    const std::string name = Upper(entry.path().filename().string());
    const std::string path = inner + "/" + name;
    if (!names.insert(name).second) return Fail(path + ": two names differ only in case");
    // Entries that are neither a folder nor a regular file, with links followed, match neither
    // branch and are skipped.
    if (entry.is_directory()) {
      if (!volume.CrearDirectorio(path, kOwner))
        return Fail(path + ": " + ErrorText(volume.ultimo_error()));
      // The folder is created before the recursion because its children's paths need it. A nonzero
      // rc from the child is passed straight up.
      if (int rc = BuildFolder(volume, entry.path(), path)) return rc;
    } else if (entry.is_regular_file()) {
      // The file is opened in "w" mode. An empty name in the returned record is how this code
      // tells that the open failed.
      TFicheroVolumen record = volume.AbrirFichero(path, "w", kOwner);
      if (record.nombre.empty()) return Fail(path + ": " + ErrorText(volume.ultimo_error()));
      std::ifstream in(entry.path(), std::ios::binary);
      // Uses a 64 KiB buffer, and each read's gcount is written as it is. A 75 536-byte file goes
      // out as 65 536 bytes and then 10 000.
      std::vector<char> chunk(1 << 16);
      while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        // A write that returns fewer bytes than were read counts as failure, and the volume's last
        // error gives the reason.
        if (volume.Escribir(record, chunk.data(), static_cast<uint32_t>(got)) != got) {
          return Fail(path + ": " + ErrorText(volume.ultimo_error()));
        }
      }
      volume.CerrarFichero(record);
    }
  }
  return 0;
}

// SOURCE_DATE_EPOCH as block time; false when it is set but not a time a
// block header can hold (1 to 2^32 - 1 seconds).
bool FixBlockTime() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  // An unset or empty variable leaves block time alone and counts as success.
  if (text == nullptr || *text == '\0') return true;
  char* end = nullptr;
  // errno is cleared first because strtoull only sets it on overflow; a leftover value from an
  // earlier call would otherwise read as failure.
  errno = 0;
  const unsigned long long seconds = std::strtoull(text, &end, 10);
  // Refuses trailing text ("123x"), overflow, a leading '-' (strtoull would wrap "-1" to a huge
  // value rather than fail), zero, and anything above 4294967295, which a 32-bit header field
  // cannot hold.
  if (*end != '\0' || errno != 0 || text[0] == '-' || seconds == 0 || seconds > 0xFFFFFFFFull) {
    return false;
  }
  // Fixes the time the volume code uses from here on, so the blocks this build writes carry the
  // given time and not the clock.
  volumen::FijarAhora(static_cast<uint32_t>(seconds));
  return true;
}

// The checks and the time are settled before Crear. A bad request therefore leaves no volume files
// behind, and the time is fixed before any block is written.
int Build(const std::string& source, const std::string& prefix, uint32_t block_size) {
  if (!fs::is_directory(source)) return Fail(source + ": not a folder");
  if (block_size <= 289) return Fail("block size must be above 289");
  if (!FixBlockTime()) {
    // getenv cannot return null here, because FixBlockTime only fails when the variable is set and
    // not empty.
    return Fail(std::string("bad SOURCE_DATE_EPOCH '") + std::getenv("SOURCE_DATE_EPOCH") + "'");
  }
  // The volume's name is the last part of the prefix. For example, "out/DISK" names the volume
  // "DISK", while its files go to out/DISK.FAT and out/DISK.DAT.
  if (!TVolumen::Crear(prefix, fs::path(prefix).filename().string(), block_size)) {
    return Fail(prefix + ": cannot create the volume files");
  }
  TVolumen volume;
  // Opened with true as the second argument; list and cat leave that argument out.
  if (!volume.Abrir(prefix, true)) return Fail(prefix + ": cannot open the new volume");
  return BuildFolder(volume, source, "");
}

// Tells a missing volume from one that fails to open by checking that both .FAT and .DAT exist.
// The message is printed here in either case, so callers only return 1.
bool OpenVolume(TVolumen& volume, const std::string& prefix) {
  if (volume.Abrir(prefix)) return true;
  if (!fs::exists(prefix + ".FAT") || !fs::exists(prefix + ".DAT")) {
    Fail(prefix + ": not found");
  } else {
    Fail(prefix + ": damaged volume");
  }
  return false;
}

int List(const std::string& prefix, const std::string& path) {
  TVolumen volume;
  if (!OpenVolume(volume, prefix)) return 1;
  // BuscarDirectorio fills this with the block number that Listar then takes.
  uint32_t block = 0;
  if (!volume.BuscarDirectorio(path, &block))
    return Fail(path + ": " + ErrorText(volume.ultimo_error()));
  std::vector<TEntradaDirectorio> entries;
  if (!volume.Listar(block, "full", entries)) return Fail(path + ": damaged volume");
  // Sorted by name so the output does not depend on the order entries sit in the directory.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.nombre < b.nombre; });
  for (const auto& e : entries) {
    // Prints one line per entry: "d 0 NAME" for tipo 1, and "f SIZE NAME" for anything else, e.g.
    // "f 1234 README.TXT".
    std::printf("%c %u %s\n", e.tipo == 1 ? 'd' : 'f', e.tipo == 1 ? 0u : e.size, e.nombre.c_str());
  }
  return 0;
}

int Cat(const std::string& prefix, const std::string& path) {
  TVolumen volume;
  if (!OpenVolume(volume, prefix)) return 1;
  TFicheroVolumen record = volume.AbrirFichero(path, "r", kOwner);
  if (record.nombre.empty()) return Fail(path + ": " + ErrorText(volume.ultimo_error()));
  // The size is read up front and the loop runs until that many bytes are out. A read that returns
  // zero or less before then is reported as damage, and an empty file prints nothing.
  const int64_t size = volume.Size(record);
  if (size < 0) return Fail(path + ": damaged volume");
  std::vector<char> chunk(1 << 16);
  int64_t done = 0;
  while (done < size) {
    int64_t got = volume.Leer(record, chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (got <= 0) return Fail(path + ": damaged volume");
    if (std::fwrite(chunk.data(), 1, static_cast<size_t>(got), stdout) !=
        static_cast<size_t>(got)) {
      return Fail("cannot write to standard output");
    }
    done += got;
  }
  volume.CerrarFichero(record);
  // The flush is checked so that a write error still held in stdout's buffer, such as a full disk
  // behind a redirect, changes the exit code.
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write to standard output");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  if (command == "build") {
    uint32_t block_size = kDefaultBlockSize;
    std::vector<std::string> rest;
    for (size_t i = 1; i < args.size(); ++i) {
      // --block-size may appear anywhere after "build", and a later one replaces an earlier one.
      // The other arguments, in order, become SRC_FOLDER and OUT_PREFIX.
      if (args[i] == "--block-size") {
        if (i + 1 >= args.size()) return Usage();
        char* end = nullptr;
        // An empty value parses as 0 with end at the terminator, so it gets through here and Build
        // refuses it as too small.
        unsigned long v = std::strtoul(args[++i].c_str(), &end, 10);
        if (*end != '\0' || v > volumen::kMaxTamBloque) return Fail("bad block size " + args[i]);
        block_size = static_cast<uint32_t>(v);
      } else {
        rest.push_back(args[i]);
      }
    }
    if (rest.size() != 2) return Usage();
    return Build(rest[0], rest[1], block_size);
  }
  if (command == "list" && (args.size() == 2 || args.size() == 3)) {
    // With no path given, list shows the root "/".
    return List(args[1], args.size() == 3 ? args[2] : "/");
  }
  if (command == "cat" && args.size() == 3) return Cat(args[1], args[2]);
  return Usage();
}
