// velarno on the sample course under a virtual X display, unit 1 opened with
// an audit whose counts do not match the unit: the box that says so must be
// readable on the screen (not a blank rectangle), Return dismisses it, the
// unit's first page shows, and the close saves the session with no box and
// ends the program. Driven from
// outside with xdotool and xwd, as a learner's display would see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "../support/VelarnoProcess.h"
#include "../window/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

std::string OnDisplay(const std::string& display, const std::string& command) {
  const std::string full = "DISPLAY='" + display + "' " + command + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while (out.size() < (1u << 26) && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

uint32_t Be32(const std::string& bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// A window's pixels as 0xRRGGBB, read from an xwd dump of that window.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
};

int Luma(uint32_t rgb) {
  return (299 * int((rgb >> 16) & 0xFF) + 587 * int((rgb >> 8) & 0xFF) + 114 * int(rgb & 0xFF)) /
         1000;
}

// Reads a true-colour ZPixmap dump whatever its pixel size (Xvfb writes 3
// bytes a pixel at depth 24, other servers 4) and byte order, taking each
// colour through its mask; nothing when the dump is of another kind or cut.
std::optional<Picture> ReadXwd(const std::string& xwd) {
  if (xwd.size() < 100) return std::nullopt;
  const uint32_t header = Be32(xwd, 0);
  const uint32_t format = Be32(xwd, 8);
  const uint32_t width = Be32(xwd, 16);
  const uint32_t height = Be32(xwd, 20);
  const uint32_t byte_order = Be32(xwd, 28);
  const uint32_t bits_per_pixel = Be32(xwd, 44);
  const uint32_t bytes_per_line = Be32(xwd, 48);
  const uint32_t masks[3] = {Be32(xwd, 56), Be32(xwd, 60), Be32(xwd, 64)};
  const uint32_t ncolors = Be32(xwd, 76);
  constexpr uint32_t kZPixmap = 2;
  if (format != kZPixmap || (bits_per_pixel != 24 && bits_per_pixel != 32)) return std::nullopt;
  if (width == 0 || height == 0 || width > 8192 || height > 8192) return std::nullopt;
  const uint32_t bytes_per_pixel = bits_per_pixel / 8;
  if (bytes_per_line < width * bytes_per_pixel) return std::nullopt;
  for (uint32_t mask : masks)
    if (mask == 0) return std::nullopt;
  const size_t data = size_t(header) + size_t(ncolors) * 12;
  if (data + size_t(bytes_per_line) * height > xwd.size()) return std::nullopt;
  Picture picture;
  picture.w = int(width);
  picture.h = int(height);
  picture.rgb.reserve(size_t(width) * height);
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t col = 0; col < width; ++col) {
      const size_t at = data + size_t(row) * bytes_per_line + size_t(col) * bytes_per_pixel;
      uint32_t pixel = 0;
      for (uint32_t i = 0; i < bytes_per_pixel; ++i) {
        const uint32_t byte = uint8_t(xwd[at + i]);
        pixel |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes_per_pixel - 1 - i));
      }
      uint32_t rgb = 0;
      for (uint32_t mask : masks) {
        uint32_t c = (pixel & mask) >> __builtin_ctz(mask);
        const int bits = __builtin_popcount(mask);
        c = bits >= 8 ? c >> (bits - 8) : c << (8 - bits);
        rgb = (rgb << 8) | (c & 0xFF);
      }
      picture.rgb.push_back(rgb);
    }
  }
  return picture;
}

// The distinct colours of a rectangle of a picture.
std::set<uint32_t> ColoursIn(const Picture& picture, int x, int y, int w, int h) {
  std::set<uint32_t> colours;
  for (int row = std::max(y, 0); row < y + h && row < picture.h; ++row)
    for (int col = std::max(x, 0); col < x + w && col < picture.w; ++col)
      colours.insert(picture.At(col, row));
  return colours;
}

// Pixels of a rectangle dark enough to be text on the light face of a box.
int DarkIn(const Picture& picture, int x, int y, int w, int h) {
  int dark = 0;
  for (int row = std::max(y, 0); row < y + h && row < picture.h; ++row)
    for (int col = std::max(x, 0); col < x + w && col < picture.w; ++col)
      dark += Luma(picture.At(col, row)) < 100;
  return dark;
}

// The colour most of a picture has.
uint32_t FaceColour(const Picture& picture) {
  std::map<uint32_t, size_t> counts;
  for (uint32_t c : picture.rgb) ++counts[c];
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window's place on the screen (xwininfo's absolute corner: under a
// window manager, xdotool's counts the frame's title bar twice).
std::optional<Geometry> WindowGeometry(const std::string& display, const std::string& id) {
  std::istringstream out(OnDisplay(display, "xwininfo -id " + id));
  Geometry g;
  int found = 0;
  const auto value = [](const std::string& line, const char* key, int& into) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return false;
    into = std::atoi(line.c_str() + at + std::strlen(key));
    return true;
  };
  for (std::string line; std::getline(out, line);) {
    found += value(line, "Absolute upper-left X:", g.x);
    found += value(line, "Absolute upper-left Y:", g.y);
    found += value(line, "Width:", g.w);
    found += value(line, "Height:", g.h);
  }
  if (found != 4) return std::nullopt;
  return g;
}

std::string FirstWindow(const std::string& display, const std::string& name) {
  std::istringstream out(OnDisplay(display, "xdotool search --name '" + name + "'"));
  std::string id;
  std::getline(out, id);
  return id;
}

// The display runs a window manager, as every learner's desktop does. Each
// window is read from its own dump: on Xvfb a Qt window lying inside another
// of the same program reads back black from the root window (any Qt
// program, any box), which no learner sees.
TEST(VelarnoBoxTest, TheIntegrityBoxIsReadableAndReturnDismissesIt) {
  const fs::path course = fs::path(LECTORIA_SOURCE_DIR) / "build" / "course";
  ASSERT_TRUE(fs::exists(course / "velarno")) << "build the sample course first";
  for (const char* tool : {"xvfb-run", "xdotool", "xwd", "xwininfo", "openbox"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  char pattern[] = "/tmp/velarno-box-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  ASSERT_TRUE(CopyAndRegisterCourse(course, root));
  const fs::path copy = root / "course";
  const fs::path registry = root / "registry";
  // Unit 1's audit, with counts no document of the unit has.
  fs::create_directories(copy / "userdata" / "work");
  ASSERT_EQ(std::system((LECTORIA_BIN_DIR "/lectoria-audit new '" +
                         (copy / "userdata" / "work").string() +
                         "' --unit 1 --counts 99:99,0:0,0:0,0:0,0:0,0:0,0:0,0:0 > /dev/null")
                            .c_str()),
            0);

  const std::string pid_file = (root / "velarno.pid").string();
  const std::string display_file = (root / "display").string();
  VelarnoProcess velarno({"env", "-u", "VELARNO_PROGRAM_DIR", "xvfb-run", "-a", "-s",
                          "-screen 0 1280x1024x24", "sh", "-c",
                          "echo $DISPLAY $XAUTHORITY > '" + display_file + "'; echo $$ > '" +
                              pid_file + "'; openbox > /dev/null 2>&1 & sleep 1; exec \"$0\"",
                          (copy / "velarno").string()},
                         {{"VELARNO_STARTUP_TRACE", "1"},
                          {"LECTORIA_REGISTRY_DIR", registry.string()},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"LSAN_OPTIONS", "detect_leaks=0"}},
                         pid_file);
  ASSERT_TRUE(velarno.WaitForLine("velarno: first paint after ", 60000));
  // The display and its key, for the tools that drive it.
  std::string display;
  std::string key;
  std::ifstream(display_file) >> display >> key;
  ASSERT_FALSE(display.empty());
  display += "' XAUTHORITY='" + key;

  const std::string main = FirstWindow(display, "^Velarno Course$");
  ASSERT_FALSE(main.empty());
  const auto window = WindowGeometry(display, main);
  ASSERT_TRUE(window);
  // The "Unit 1" tab of the window's header.
  OnDisplay(display, "xdotool mousemove " + std::to_string(window->x + 516) + " " +
                         std::to_string(window->y + 35) + " click 1");

  std::string box;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (box.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    box = FirstWindow(display, "^ERROR$");
  }
  ASSERT_FALSE(box.empty()) << "no box titled ERROR within 15 s";
  const auto where = WindowGeometry(display, box);
  ASSERT_TRUE(where);
  // The box's own window, dumped as it draws itself (on Xvfb a Qt dialog
  // reads back black from the root window whatever it shows), read until
  // it has painted.
  std::optional<Picture> face;
  const auto painted = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < painted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    face = ReadXwd(OnDisplay(display, "xwd -silent -id " + box));
    if (face && ColoursIn(*face, 0, 0, face->w, face->h).size() > 2) break;
  }
  ASSERT_TRUE(face) << "no true-colour dump of the box's window";
  // LECTORIA_E2E_BOX_DUMP=file.ppm keeps what the test saw, to look at.
  if (const char* keep = std::getenv("LECTORIA_E2E_BOX_DUMP")) {
    std::ofstream ppm(keep, std::ios::binary);
    ppm << "P6 " << face->w << " " << face->h << " 255\n";
    for (uint32_t c : face->rgb) ppm << char(c >> 16) << char(c >> 8) << char(c);
  }
  EXPECT_EQ(face->w, where->w);
  EXPECT_EQ(face->h, where->h);
  // A light face, with dark text where the message is (its lines from the
  // top left, above the button row) and where the button is (the bottom
  // row, on the right).
  EXPECT_GT(Luma(FaceColour(*face)), 180) << "the box's face is not light";
  const int buttons_top = face->h - 52;
  EXPECT_GT(DarkIn(*face, 0, 0, face->w, buttons_top), 100) << "no text where the box's message is";
  // The button: the frame its dark pixels outline in the bottom row's right
  // half, and inside the frame its label.
  int left = face->w, right = -1, top = face->h, bottom = -1;
  for (int y = buttons_top; y < face->h; ++y) {
    for (int x = face->w / 2; x < face->w; ++x) {
      if (Luma(face->At(x, y)) >= 100) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_GT(right - left, 20) << "no button in the box's bottom row";
  ASSERT_GT(bottom - top, 10) << "no button in the box's bottom row";
  EXPECT_GT(DarkIn(*face, left + 3, top + 3, right - left - 5, bottom - top - 5), 10)
      << "the box's button has no label";
  const int all_dark = DarkIn(*face, 0, 0, face->w, face->h);
  EXPECT_LT(all_dark, face->w * face->h / 4) << "the box is mostly dark";

  OnDisplay(display, "xdotool key Return");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(FirstWindow(display, "^ERROR$").empty()) << "Return left the box open";
  // The unit's first page: the lesson area of the main window is no longer
  // one colour.
  const auto after = ReadXwd(OnDisplay(display, "xwd -silent -id " + main));
  ASSERT_TRUE(after);
  EXPECT_GT(ColoursIn(*after, 91, 77, 520, 400).size(), 8u);

  // The window's close button.
  OnDisplay(display, "xdotool mousemove " + std::to_string(window->x + 763) + " " +
                         std::to_string(window->y + 65) + " click 1");
  // The record that did not fit the unit was kept aside at the load and the
  // session saved as a first study: the close shows no box and ends.
  EXPECT_EQ(velarno.WaitExit(15000), std::optional<int>(0)) << "still running 15 s after the close";
  const fs::path unit_folder = copy / "userdata" / "work" / "C001";
  EXPECT_TRUE(fs::exists(unit_folder / "AUDIT.OLD")) << "the mismatched record was not kept aside";
  ASSERT_TRUE(fs::exists(unit_folder / "AUDIT.ALU"));
  EXPECT_EQ(std::system((LECTORIA_BIN_DIR "/lectoria-audit dump '" +
                         (unit_folder / "AUDIT.ALU").string() + "' > /dev/null 2>&1")
                            .c_str()),
            0)
      << "the session's own record is not readable";
  EXPECT_NE(ReadFile(unit_folder / "AUDIT.ALU"), ReadFile(unit_folder / "AUDIT.OLD"))
      << "the mismatched record was left as the unit's audit";
  fs::remove_all(root);
}

}  // namespace
