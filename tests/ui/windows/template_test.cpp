// Reads the dialog template back out of the built kelvor.exe and compares
// every byte-level field with MAIN_DIALOG_LAYOUT, the values the Linux window
// is built from: so both builds show the same window.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"
#include "resource.h"

namespace {

// Loads the built executable as data, copies its main dialog resource into a byte vector once for
// the suite, and checks those bytes against the layout table. The layout tests walk the copy with
// a cursor whose reads must follow the template's field order, since a read moves the cursor even
// when its expectation fails. The last test goes back to the loaded module and enumerates its
// resources, so the module stays loaded until the suite ends.
constexpr WORD ENGLISH_US = 1033;

// A little-endian reader over the resource bytes that fails the test instead
// of reading past the end.
struct TemplateReader {
  // Borrowed, not owned: the buffer must outlive the reader.
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;

  bool Has(size_t n) const { return at + n <= size; }
  uint16_t Word()
  {
    if (!Has(2)) {
      ADD_FAILURE() << "template ends inside a field at byte " << at;
      // Moving to the end makes later reads fail too, instead of resuming in the middle of a
      // field.
      at = size;
      return 0;
    }
    const uint16_t value = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    return value;
  }
  uint32_t Dword()
  {
    // Read in its own statement because the operands of | have no fixed order of evaluation, and
    // the low word comes first.
    const uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  int16_t Short() { return static_cast<int16_t>(Word()); }
  // Consumes the terminating zero without storing it. A lone last byte makes Word report the
  // failure and return 0, which ends the string here as well.
  std::u16string String()
  {
    std::u16string text;
    while (at < size) {
      const uint16_t unit = Word();
      if (unit == 0)
        return text;
      text.push_back(static_cast<char16_t>(unit));
    }
    ADD_FAILURE() << "unterminated string";
    return text;
  }
  // Rounds up, counted from the start of the template: 66 becomes 68, and 68 stays 68.
  void AlignToDword() { at = (at + 3) & ~size_t{3}; }
};

std::u16string Widen(const char* ascii)
{
  std::u16string text;
  // Going through unsigned char stops sign extension where char is signed: 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (; *ascii; ++ascii)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
  return text;
}

// Lossy, as units from 0x80 up become '?'.
std::string Narrow(const std::u16string& text)
{
  std::string ascii;
  for (char16_t unit : text)
    ascii.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return ascii;
}

class DialogTemplate : public testing::Test {
protected:
  // An early return here leaves module_ null or bytes_ empty, which SetUp turns into a failure of
  // each test.
  static void SetUpTestSuite()
  {
    module_ = LoadLibraryExA(KELVOR_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module_ == nullptr)
      return;
    const HRSRC found = FindResourceExA(module_, RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN), ENGLISH_US);
    if (found == nullptr)
      return;
    const DWORD size = SizeofResource(module_, found);
    const HGLOBAL loaded = LoadResource(module_, found);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    if (data != nullptr)
      bytes_.assign(data, data + size);
  }
  static void TearDownTestSuite()
  {
    if (module_ != nullptr)
      FreeLibrary(module_);
    module_ = nullptr;
  }
  void SetUp() override
  {
    ASSERT_NE(module_, nullptr) << "cannot load " << KELVOR_EXE << " as data, error " << GetLastError();
    ASSERT_FALSE(bytes_.empty()) << "no RT_DIALOG " << IDD_MAIN << " in language " << ENGLISH_US;
  }

  static HMODULE module_;
  static std::vector<uint8_t> bytes_;
};

HMODULE DialogTemplate::module_ = nullptr;
std::vector<uint8_t> DialogTemplate::bytes_;

TEST_F(DialogTemplate, IsStandardFormOf546Bytes)
{
  EXPECT_EQ(bytes_.size(), 546u);
  // DLGTEMPLATEEX starts with dlgVer 1 and signature 0xFFFF.
  ASSERT_GE(bytes_.size(), 4u);
  // In the standard form these bytes hold the style, low byte first, so only all four together
  // mark the extended form.
  EXPECT_FALSE(bytes_[0] == 1 && bytes_[1] == 0 && bytes_[2] == 0xFF && bytes_[3] == 0xFF)
      << "extended template";
}

TEST_F(DialogTemplate, HeaderMatchesLayout)
{
  const DialogLayout& want = MAIN_DIALOG_LAYOUT;
  TemplateReader in{bytes_.data(), bytes_.size()};
  EXPECT_EQ(in.Dword(), want.style);
  EXPECT_EQ(in.Dword(), 0u) << "extended style";
  EXPECT_EQ(in.Word(), std::size(want.controls)) << "item count";
  EXPECT_EQ(in.Short(), want.x);
  EXPECT_EQ(in.Short(), want.y);
  EXPECT_EQ(in.Short(), want.width);
  EXPECT_EQ(in.Short(), want.height);
  // A zero word means no menu. A name or an ordinal would take more than one word and shift the
  // fields after it.
  EXPECT_EQ(in.Word(), 0u) << "menu";
  EXPECT_EQ(in.Word(), 0u) << "window class";
  EXPECT_EQ(Narrow(in.String()), want.caption);
  // The point size and face are present only when the style includes DS_SETFONT.
  EXPECT_EQ(in.Word(), want.fontPointSize);
  EXPECT_EQ(Narrow(in.String()), want.fontFace);
  // The fixed part, menu, class and point size take 18 + 2 + 2 + 2 = 24 bytes, leaving 42 for the
  // two strings with their terminators.
  EXPECT_EQ(in.at, 66u) << "header size";
}

TEST_F(DialogTemplate, EveryItemMatchesLayout)
{
  const DialogLayout& want = MAIN_DIALOG_LAYOUT;
  TemplateReader in{bytes_.data(), bytes_.size()};
  // Skip the header: fixed part, empty menu and class, caption, font.
  in.at = 18 + 2 + 2;
  in.String();
  in.Word();
  in.String();

  for (size_t i = 0; i < std::size(want.controls); ++i) {
    const DialogControl& control = want.controls[i];
    SCOPED_TRACE(testing::Message() << "item " << i + 1 << " \"" << control.text << "\"");
    // Padding is skipped before an item, not after it, so the final position can equal the
    // template's size, 546, which is no multiple of 4.
    in.AlignToDword();
    // 18 bytes reach from the style through the id. Stopping here avoids a run of failures for the
    // remaining items.
    ASSERT_TRUE(in.Has(18)) << "template ends before the item";
    EXPECT_EQ(in.Dword(), control.style);
    EXPECT_EQ(in.Dword(), 0u) << "extended style";
    EXPECT_EQ(in.Short(), control.x);
    EXPECT_EQ(in.Short(), control.y);
    EXPECT_EQ(in.Short(), control.width);
    EXPECT_EQ(in.Short(), control.height);
    EXPECT_EQ(in.Word(), control.id);
    // 0xFFFF says that the next word is a predefined class number; otherwise a class name would
    // start here.
    EXPECT_EQ(in.Word(), 0xFFFFu) << "class given by ordinal";
    EXPECT_EQ(in.Word(), static_cast<uint16_t>(control.controlClass));
    const std::u16string text = in.String();
    EXPECT_EQ(text, Widen(control.text)) << "text \"" << Narrow(text) << "\"";
    EXPECT_EQ(in.Word(), 0u) << "creation data";
  }
  EXPECT_EQ(in.at, bytes_.size()) << "bytes after the last item";
}

// Resource enumeration callbacks: the platform calls them with stdcall.
BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR found)
{
  // An integer type is a number stored in the pointer and must not be read as a string: 5 is
  // recorded as "#5".
  reinterpret_cast<std::vector<std::string>*>(found)->push_back(
      IS_INTRESOURCE(type) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(type)) : std::string(type));
  // TRUE continues the enumeration, so additional entries also reach the list.
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found)
{
  reinterpret_cast<std::vector<std::string>*>(found)->push_back(
      IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name));
  return TRUE;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found)
{
  reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
  return TRUE;
}

TEST_F(DialogTemplate, IsTheProgramsOnlyResource)
{
  std::vector<std::string> types, names;
  std::vector<WORD> languages;
  // The return value isn't needed: if nothing is enumerated, the list stays empty and the
  // comparison fails.
  EnumResourceTypesA(module_, CollectType, reinterpret_cast<LONG_PTR>(&types));
  EXPECT_EQ(types, std::vector<std::string>{"#5"}) << "RT_DIALOG only";
  EnumResourceNamesA(module_, RT_DIALOG, CollectName, reinterpret_cast<LONG_PTR>(&names));
  EXPECT_EQ(names, std::vector<std::string>{"#101"});
  EnumResourceLanguagesA(module_, RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN), CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  // The braces make a list of one element, 1033; parentheses would make 1033 zeros.
  EXPECT_EQ(languages, std::vector<WORD>{ENGLISH_US});
}

}  // namespace
