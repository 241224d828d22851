// ehdd: reads and writes files by virtual path through the eHDD client, in
// local mode (volumes and folders) or against an eHDD server.
//
//   ehdd [--local-root DIR] [--local LETTERS] [--server HOST:PORT --owner NAME]
//        [--mount L=STORE]... COMMAND ARGS
//   COMMAND: cat VPATH | size VPATH | put VPATH | mkdir VPATH | sync VPATH
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ehdd/TEHDDClient.h"

namespace {

// Returns 2 for every argument error; runtime failures return 1 through Fail.
int Usage() {
  std::fprintf(
      stderr,
      "usage: ehdd [--local-root DIR] [--local LETTERS] [--server HOST:PORT --owner NAME]\n"
      "            [--mount L=STORE]... COMMAND ARGS\n"
      "commands: cat VPATH | size VPATH | put VPATH | mkdir VPATH | sync VPATH\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "ehdd: %s\n", message.c_str());
  return 1;
}

// The loop is driven by the remaining count from Size, not by Leer's return. Size is asked again
// after each read, and a zero-byte read while bytes remain is a failure. A 150 000-byte file read
// in full chunks takes 64 000, 64 000 and then 22 000.
int Cat(TEHDDClient& client, const std::string& vpath) {
  // Opened with mode 0. A null return is reported as "not found" whatever the reason was.
  TFicheroEHDD* file = client.Abrir(vpath.c_str(), 0);
  if (file == nullptr) return Fail(vpath + ": not found");
  std::vector<unsigned char> buffer(64000);
  uint32_t length = 0;
  uint32_t remaining = 0;
  client.Size(file, length, remaining);
  while (remaining > 0) {
    // Leer takes an element size of 1 and a count, in the style of fread, so got counts bytes.
    uint32_t got = client.Leer(buffer.data(), 1, static_cast<uint32_t>(buffer.size()), file);
    if (got == 0) {
      client.Cerrar(file);
      return Fail(vpath + ": read failed");
    }
    if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
      client.Cerrar(file);
      return Fail("cannot write to standard output");
    }
    client.Size(file, length, remaining);
  }
  client.Cerrar(file);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write to standard output");
}

// Prints only the length from Size; the remaining count is not used.
int Size(TEHDDClient& client, const std::string& vpath) {
  TFicheroEHDD* file = client.Abrir(vpath.c_str(), 0);
  if (file == nullptr) return Fail(vpath + ": not found");
  uint32_t length = 0;
  uint32_t remaining = 0;
  client.Size(file, length, remaining);
  client.Cerrar(file);
  std::printf("%u\n", length);
  return 0;
}

// Copies stdin into a newly created file in 16 KiB chunks until fread returns 0, which happens at
// end of input and on a read error alike.
int Put(TEHDDClient& client, const std::string& vpath) {
  TFicheroEHDD* file = client.Crear(vpath.c_str());
  if (file == nullptr) return Fail(vpath + ": cannot create");
  std::vector<unsigned char> buffer(16384);
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (got == 0) break;
    // A short write counts as failure. The file is closed before the error is reported.
    if (client.Escribir(buffer.data(), static_cast<uint32_t>(got), file) != got) {
      client.Cerrar(file);
      return Fail(vpath + ": write failed");
    }
  }
  client.Cerrar(file);
  return 0;
}

int MakeDirectory(TEHDDClient& client, const std::string& vpath) {
  // Needs a drive letter, a colon and at least one more character, e.g. "C:/DOCS". The letter is
  // passed on its own, the rest as the path. The command returns 0 once the path has this shape.
  if (vpath.size() < 3 || vpath[1] != ':') return Fail(vpath + ": not a drive path");
  client.CrearDirectorio(vpath.c_str() + 2, vpath[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string local_root;
  std::string local_letters;
  std::string server;
  std::string owner;
  std::vector<std::pair<char, std::string>> mounts;
  int i = 1;
  // Options are read only before the command, and each one takes a value, so a trailing "--local"
  // is a usage error. A repeated option replaces the earlier one, except --mount, which adds up.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (option == "--local-root") {
      local_root = value;
    } else if (option == "--local") {
      local_letters = value;
    } else if (option == "--server") {
      server = value;
    } else if (option == "--owner") {
      owner = value;
    } else if (option == "--mount") {
      // --mount needs "L=STORE" with a non-empty store, e.g. "D=data"; the letter is the first
      // character.
      if (value.size() < 3 || value[1] != '=') return Usage();
      mounts.emplace_back(value[0], value.substr(2));
    } else {
      return Usage();
    }
  }
  // Exactly two words, COMMAND and VPATH, must remain after the options.
  if (argc - i != 2) return Usage();
  const std::string command = argv[i];
  const std::string vpath = argv[i + 1];

  TEHDDClient client;
  // Local root, letters and mounts are all set before any server connection is made.
  client.SetLocalRoot(local_root);
  for (char letter : local_letters) client.AddLocalLetter(letter, "");
  for (const auto& mount : mounts) client.Mount(mount.second.c_str(), mount.first);

  // Client errors thrown as std::string, from Conectar or from any command, become one stderr line
  // and exit 1.
  try {
    if (!server.empty()) {
      // rfind takes the last colon, so the port is whatever follows it. "host:abc" parses as 0 and
      // is refused.
      size_t colon = server.rfind(':');
      if (colon == std::string::npos) return Usage();
      long port = std::strtol(server.c_str() + colon + 1, nullptr, 10);
      if (port <= 0 || port > 65535) return Fail("bad port in " + server);
      // The owner is passed as given, which is empty when --owner was left out.
      client.Conectar(server.substr(0, colon).c_str(), owner.c_str(), static_cast<uint16_t>(port));
    }
    if (command == "cat") return Cat(client, vpath);
    if (command == "size") return Size(client, vpath);
    if (command == "put") return Put(client, vpath);
    if (command == "mkdir") return MakeDirectory(client, vpath);
    if (command == "sync") {
      client.SyncTempFile(vpath.c_str());
      return 0;
    }
  } catch (const std::string& message) {
    return Fail(message);
  }
  // An unknown command falls through to usage.
  return Usage();
}
