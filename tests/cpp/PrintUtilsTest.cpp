/*
 * Checks how PrintUtils formats numbers, vectors, titles and statistics under the global
 * PrintOptions returned by getPrintOptions(), how TextBox lays out and borders text, how
 * escapeNonPrintable escapes bytes, and how the process status scan reads memory figures. The
 * fixture tests change fields of that shared options object directly or through its setters.
 * TearDown resets it afterwards, so no test depends on which test ran before it. The escaping
 * tests use plain TEST and leave the options alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/TextBox.h"
#include "math/DoubleTensor.h"

using namespace quorvane;

namespace {

// Restores the global options after each test.
class PrintUtilsTest : public testing::Test
{
protected:
  // Assigns a default-constructed PrintOptions through the reference, so each fixture test starts
  // from the defaults that DefaultOptions checks, whatever fields the previous test changed.
  void TearDown() override { getPrintOptions() = PrintOptions(); }

  // Builds n values (1,0) to (n,0) so that each printed pair shows its own position. For example,
  // n = 3 gives "(1,0) (2,0) (3,0)" under the defaults, and n = 0 prints nothing.
  static std::string vectorText(int n)
  {
    std::vector<std::complex<double>> values;
    for (int i = 1; i <= n; ++i)
      values.emplace_back(i, 0);
    std::ostringstream out;
    PrintUtils::printComplexVector(out, values);
    return out.str();
  }
};

} // namespace

TEST_F(PrintUtilsTest, DefaultOptions)
{
  const PrintOptions& o = getPrintOptions();
  EXPECT_EQ(o.numPrintedElements, 4);
  EXPECT_EQ(o.numPrintedLastElements, 1);
  EXPECT_TRUE(o.printComplexNumbers);
  EXPECT_TRUE(o.generalFloatFormat);
  EXPECT_EQ(o.precision, 3);
  EXPECT_EQ(o.tableCellWidth, 5);
  EXPECT_EQ(o.factor, 1.0);
  EXPECT_FALSE(o.printEncryptedContent);
  EXPECT_FALSE(o.ttDemoTiles);
}

TEST_F(PrintUtilsTest, VectorsWithGap)
{
  // Six values with 4 leading and 1 trailing element leave the fifth value hidden, so "... "
  // replaces it before the sixth. Five values are fully covered by 4 + 1, so no gap marker
  // appears.
  EXPECT_EQ(vectorText(6), "(1,0) (2,0) (3,0) (4,0) ...  (6,0)");
  EXPECT_EQ(vectorText(5), "(1,0) (2,0) (3,0) (4,0) (5,0)");
  EXPECT_EQ(vectorText(4), "(1,0) (2,0) (3,0) (4,0)");
  EXPECT_EQ(vectorText(0), "");
  // With no trailing elements, the output ends at the gap marker, including its trailing space.
  getPrintOptions().numPrintedLastElements = 0;
  EXPECT_EQ(vectorText(6), "(1,0) (2,0) (3,0) (4,0) ... ");
}

TEST_F(PrintUtilsTest, MinusOneShowsEveryElement)
{
  struct Case
  {
    // head and tail are the two option values; count is the element total. Elements [0, headEnd)
    // and [tailStart, count) are expected to print.
    int head, tail;
    int64_t count;
    int64_t headEnd, tailStart;
  };
  // -1 is the only "all"; other negative heads show no leading element.
  const std::vector<Case> cases = {
      {-1, 1, 20, 20, 20}, {-1, 0, 6, 6, 6},    {-1, 5, 3, 3, 3}, {-1, 1, 0, 0, 0},
      {-2, 1, 6, 0, 5},    {0, 1, 6, 0, 5},     {4, 1, 6, 4, 5},  {4, -3, 6, 4, 6},
      {10, 1, 6, 6, 6},    {2, 10, 6, 2, 2},
  };
  for (const Case& c : cases) {
    getPrintOptions().numPrintedElements = c.head;
    getPrintOptions().numPrintedLastElements = c.tail;
    PrintedElements shown = PrintUtils::printedElements(c.count);
    EXPECT_EQ(shown.headEnd, c.headEnd) << c.head << " " << c.tail << " " << c.count;
    EXPECT_EQ(shown.tailStart, c.tailStart) << c.head << " " << c.tail << " " << c.count;
  }

  getPrintOptions().numPrintedElements = -1;
  getPrintOptions().numPrintedLastElements = 1;
  // With the head at -1, all six values print, and no gap marker appears even though the tail is
  // 1.
  EXPECT_EQ(vectorText(6), "(1,0) (2,0) (3,0) (4,0) (5,0) (6,0)");
  std::string all;
  // Builds the 40-value expectation, with a space before every pair after the first.
  for (int i = 1; i <= 40; ++i)
    all += (i > 1 ? " (" : "(") + std::to_string(i) + ",0)";
  EXPECT_EQ(vectorText(40), all);
  getPrintOptions().numPrintedLastElements = 0;
  EXPECT_EQ(vectorText(6), "(1,0) (2,0) (3,0) (4,0) (5,0) (6,0)");
  std::ostringstream factored;
  // The factored printer follows the same head setting: with -1 and no tail, all five doubled
  // values print.
  PrintUtils::printFactoredComplexVector(factored, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 2.0);
  EXPECT_EQ(factored.str(), "Factored (by 2): (2,0) (4,0) (6,0) (8,0) (10,0)");
}

TEST_F(PrintUtilsTest, NumbersFollowOptions)
{
  std::ostringstream out;
  // In the general format at precision 3, 1.0 prints as "1". In the fixed format it prints three
  // decimals, "1.000". With printComplexNumbers off, only the real part 2.5 appears.
  PrintUtils::printDouble(out, 1.0);
  out << "|";
  getPrintOptions().generalFloatFormat = false;
  PrintUtils::printDouble(out, 1.0);
  out << "|";
  getPrintOptions().generalFloatFormat = true;
  getPrintOptions().printComplexNumbers = false;
  PrintUtils::printComplex(out, {2.5, 3});
  out << "|";
  getPrintOptions().printComplexNumbers = true;
  PrintUtils::printComplex(out, {2.5, 3});
  EXPECT_EQ(out.str(), "1|1.000|2.5|(2.5,3)");
}

TEST_F(PrintUtilsTest, SettersRefuseValuesNoPrintCanHonour)
{
  struct Option
  {
    // Pointers to a setter and its field let one loop drive both options. The calls are written as
    // (options.*set)(v) and options.*field.
    void (PrintOptions::*set)(int32_t);
    int32_t PrintOptions::*field;
  };
  const Option precision = {&PrintOptions::setPrecision, &PrintOptions::precision};
  const Option width = {&PrintOptions::setTableCellWidth, &PrintOptions::tableCellWidth};
  struct Refused
  {
    Option option;
    int32_t value;
    std::string message;
  };
  const std::string precisionRange = " is out of range: expected a value in [0, 30]";
  const std::string widthRange = " is out of range: expected a value in [0, 100]";
  // The int32 minimum is written -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int. Each message quotes the value refused and the allowed range.
  const std::vector<Refused> refused = {
      {precision, -1, "Print precision -1" + precisionRange},
      {precision, 31, "Print precision 31" + precisionRange},
      {precision, 2147483647, "Print precision 2147483647" + precisionRange},
      {precision, -2147483647 - 1, "Print precision -2147483648" + precisionRange},
      {width, -1, "Table cell width -1" + widthRange},
      {width, 101, "Table cell width 101" + widthRange},
      {width, 2147483647, "Table cell width 2147483647" + widthRange},
      {width, -2147483647 - 1, "Table cell width -2147483648" + widthRange},
  };
  PrintOptions& options = getPrintOptions();
  for (const Refused& c : refused) {
    // Seeding the field with 7 lets the check after the throw show that the setter left it
    // untouched.
    options.*c.option.field = 7;
    try {
      (options.*c.option.set)(c.value);
      // Reached only when the setter did not throw.
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(options.*c.option.field, 7) << c.message;
  }
  // The bounds, and every value the defaults and the tests use, are accepted.
  for (const Option& option : {precision, width})
    for (int32_t value : {0, 2, 3, 5, 6, 9, 12, 30}) {
      (options.*option.set)(value);
      EXPECT_EQ(options.*option.field, value);
    }
  // 100 is the upper bound for the width alone; the loop above stops at 30, the top precision.
  options.setTableCellWidth(100);
  EXPECT_EQ(options.tableCellWidth, 100);
}

// Fields written directly, past the setters, print as their nearest bound: no
// value overflows the stack or builds a cell of gigabytes.
TEST_F(PrintUtilsTest, PrintsClampFieldsWrittenDirectly)
{
  const int32_t lowest = std::numeric_limits<int32_t>::min();
  const int32_t highest = std::numeric_limits<int32_t>::max();
  // Sets precision and format directly, bypassing the setters, then prints 1/3 and the complex
  // number (2/3, 1e-7), separated by a space.
  auto number = [](int32_t precision, bool general) {
    getPrintOptions().precision = precision;
    getPrintOptions().generalFloatFormat = general;
    std::ostringstream out;
    PrintUtils::printDouble(out, 1.0 / 3);
    out << " ";
    PrintUtils::printComplex(out, {2.0 / 3, 1e-7});
    return out.str();
  };
  for (bool general : {true, false}) {
    // Out-of-range fields must print exactly as the nearest bound does: 31 and the int32 maximum
    // as 30, and -1 and the int32 minimum as 0.
    const std::string most = number(30, general);
    const std::string least = number(0, general);
    EXPECT_EQ(number(highest, general), most);
    EXPECT_EQ(number(31, general), most);
    EXPECT_EQ(number(lowest, general), least);
    EXPECT_EQ(number(-1, general), least);
  }
  // At 30 significant digits, the general format exposes the binary value of 1/3. The fixed format
  // spends its 30 digits after the point, so 1e-7 appears as 0.0000000999….
  EXPECT_EQ(number(30, true),
            "0.333333333333333314829616256247 "
            "(0.666666666666666629659232512495,9.99999999999999954748111825886e-08)");
  EXPECT_EQ(number(30, false),
            "0.333333333333333314829616256247 "
            "(0.666666666666666629659232512495,0.000000099999999999999995474811)");
  // Precision 0 in the general format still shows one significant digit, giving 0.3, 0.7 and
  // 1e-07. The fixed format rounds to whole numbers, giving 0 and 1 (0.67 rounds up).
  EXPECT_EQ(number(0, true), "0.3 (0.7,1e-07)");
  EXPECT_EQ(number(0, false), "0 (1,0)");

  // A 1×2 tensor holding 1.5 and -2. Each cell prints right-aligned to tableCellWidth.
  DoubleTensor table({1, 2});
  table.init({1.5, -2}, false);
  auto printed = [&table](int32_t width) {
    getPrintOptions().precision = 3;
    getPrintOptions().generalFloatFormat = true;
    getPrintOptions().tableCellWidth = width;
    std::ostringstream out;
    table.print2dTensor(out, false);
    return out.str();
  };
  // At width 100, "1.5" takes 3 characters after 97 spaces, and "-2" takes 2 after 98. At width 0
  // the cells run together as "1.5-2".
  const std::string widest = std::string(97, ' ') + "1.5" + std::string(98, ' ') + "-2\n";
  EXPECT_EQ(printed(100), widest);
  EXPECT_EQ(printed(highest), widest);
  EXPECT_EQ(printed(101), widest);
  EXPECT_EQ(printed(0), "1.5-2\n");
  EXPECT_EQ(printed(lowest), "1.5-2\n");
  EXPECT_EQ(printed(-1), "1.5-2\n");
}

TEST_F(PrintUtilsTest, FactoredVector)
{
  std::ostringstream out;
  // The factor scales both parts, so (1,1) becomes (2,2). The header quotes the factor in the
  // default format.
  PrintUtils::printFactoredComplexVector(out, {{1, 1}, {2, 0}}, 2.0);
  EXPECT_EQ(out.str(), "Factored (by 2): (2,2) (4,0)");
}

TEST_F(PrintUtilsTest, TitlesAndSeparators)
{
  struct Case
  {
    std::string kind, title, expected;
  };
  // A kind alone prints bare. A title alone gets a colon. Both are joined by a space before the
  // colon. Two empty strings print nothing.
  for (const Case& c : std::vector<Case>{
           {"CTile", "", "CTile"}, {"", "t", "t:"}, {"CTile", "x", "CTile x:"}, {"", "", ""}}) {
    std::ostringstream out;
    PrintUtils::printTitle(out, c.kind, c.title);
    EXPECT_EQ(out.str(), c.expected);
  }
  std::ostringstream out;
  PrintUtils::printTitleWithSeparators(out, "CTile", "x");
  // The separator is 53 '=' characters, printed above and below the title.
  std::string line(53, '=');
  EXPECT_EQ(out.str(), line + "\nCTile x:\n" + line + "\n");
  EXPECT_STREQ(PrintUtils::boolToString(true), "true");
  EXPECT_EQ(PrintUtils::decreaseVerbosity(VERBOSITY_NONE), VERBOSITY_NONE);
  // decreaseVerbosity steps down one level and stays at VERBOSITY_NONE.
  EXPECT_EQ(PrintUtils::decreaseVerbosity(VERBOSITY_DETAILED), VERBOSITY_REGULAR);
}

TEST_F(PrintUtilsTest, Statistics)
{
  std::ostringstream out;
  PrintUtils::printDoubleVectorStats(out, "v", {-3, 1});
  // For {-3, 1}: mean (-3+1)/2 = -1, meanSquares (9+1)/2 = 5, and the magnitudes range over 1 and
  // 3. An empty vector yields 0/0, which prints nan, with both magnitudes 0.
  EXPECT_EQ(out.str(), "v: N=2, mean=-1, meanSquares=5, maxMag=3, minMag=1\n");
  std::ostringstream empty;
  PrintUtils::printDoubleVectorStats(empty, "e", {});
  EXPECT_EQ(empty.str(), "e: N=0, mean=nan, meanSquares=nan, maxMag=0, minMag=0\n");
}

TEST_F(PrintUtilsTest, TextBoxLayout)
{
  // The text splits at newlines, and the trailing newline adds no line. The width is that of the
  // longest line, so "c" is padded to "c ".
  TextBox box("ab\nc\n");
  EXPECT_EQ(box.getWidth(), 2);
  EXPECT_EQ(box.getHeight(), 2);
  EXPECT_EQ(box.getLines()[1], "c ");
  // The border adds one character on each side: '+' corners, '-' along the top and bottom, '|'
  // down the sides. A 2×2 box becomes 4×4, and an empty box becomes two "++" lines.
  box.addBorder();
  EXPECT_EQ(box.getWidth(), 4);
  EXPECT_EQ(box.getHeight(), 4);
  EXPECT_EQ(box.getLines(), (std::vector<std::string>{"+--+", "|ab|", "|c |", "+--+"}));
  TextBox empty("");
  empty.addBorder();
  EXPECT_EQ(empty.getLines(), (std::vector<std::string>{"++", "++"}));
  std::ostringstream out;
  // debugPrint writes the title line and then the box; at VERBOSITY_NONE it writes nothing.
  box.debugPrint("T", VERBOSITY_REGULAR, out);
  EXPECT_EQ(out.str(), "T\n+--+\n|ab|\n|c |\n+--+\n");
  std::ostringstream none;
  box.debugPrint("T", VERBOSITY_NONE, none);
  EXPECT_EQ(none.str(), "");
}

TEST_F(PrintUtilsTest, TextBoxRow)
{
  TextBox tall("a\nb\nc"), flat("xy");
  std::ostringstream out;
  // tall is 1 wide, so its title "t1" prints whole, followed by the spacing of 2. On the box rows
  // each line gets the spacing after it, and flat, which has no second or third line, adds nothing
  // there.
  TextBox::printRow(out, {"t1", "title2"}, {tall, flat}, 2);
  EXPECT_EQ(out.str(), "t1  title2\n"
                       "a  xy\n"
                       "b  \n"
                       "c  \n");
  try {
    TextBox::printRow(out, {"t"}, {}, 1);
    FAIL();
  } catch (const assert_error& e) {
    std::string message = e.what();
    std::string tail = ": printRow: Assertion failed: titles.size() == boxes.size() boxes and "
                       "titles do not match";
    // Only the start (the source path) and the end (function, condition and text) of the assertion
    // message are checked; the part between them is left free.
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    EXPECT_EQ(message.rfind("hebase/utils/TextBox.cpp:", 0), 0u);
  }
}

TEST_F(PrintUtilsTest, StatusFileScan)
{
  std::istringstream status("Name:\tx\nVmPeak:\t 999 kB\nVmRSS:\t  204800 kB\n");
  // The figure after the key is in kB and is divided by 1024, rounding down: 204800 gives 200 and
  // 204799 gives 199. A missing key or a missing number gives -1.
  EXPECT_EQ(getStatusValueMb(status, "VmRSS:"), 200);
  std::istringstream less("VmRSS: 204799 kB\n");
  EXPECT_EQ(getStatusValueMb(less, "VmRSS:"), 199);
  std::istringstream missing("Name: x\n");
  EXPECT_EQ(getStatusValueMb(missing, "VmRSS:"), -1);
  std::istringstream noNumber("VmRSS: kB\n");
  EXPECT_EQ(getStatusValueMb(noNumber, "VmRSS:"), -1);
  // Reads the running process, whose resident memory is expected to be at least 1 MB.
  EXPECT_GT(getMemoryUsedMb(), 0);
}

TEST_F(PrintUtilsTest, RowEdgeCases)
{
  TextBox a("ab"), b("c\nd");
  struct Case
  {
    std::vector<std::string> titles;
    std::vector<TextBox> boxes;
    int spacing;
    std::string expected;
  };
  std::vector<Case> cases = {
      // No spacing; a title longer than its box prints whole.
      {{"long", "t"}, {a, b}, 0, "longt\nabc\nd\n"},
      {{"", ""}, {a, b}, -3, "   \nabc\nd\n"},
      {{}, {}, 2, "\n"},
      {{"x"}, {TextBox()}, 1, "x\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    TextBox::printRow(out, c.titles, c.boxes, c.spacing);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST_F(PrintUtilsTest, FactoredVectorFollowsOptions)
{
  // Head 1 and the default tail 1 over three values show the first and last. With complex printing
  // off, only the real parts print, scaled by 0.5: 1 becomes 0.5 and 3 becomes 1.5.
  getPrintOptions().printComplexNumbers = false;
  getPrintOptions().numPrintedElements = 1;
  std::vector<std::complex<double>> values = {{1, 5}, {2, 5}, {3, 5}};
  std::ostringstream out;
  PrintUtils::printFactoredComplexVector(out, values, 0.5);
  EXPECT_EQ(out.str(), "Factored (by 0.5): 0.5 ...  1.5");
  getPrintOptions().precision = 2;
  getPrintOptions().generalFloatFormat = false;
  std::ostringstream fixed;
  // At precision 2 in the fixed format, 1/3 prints as 0.33.
  PrintUtils::printComplexVector(fixed, {{1.0 / 3, 0}});
  EXPECT_EQ(fixed.str(), "0.33");
  // The target stream's own flags are left alone.
  fixed << 2.0;
  // 2.0 written afterwards with the stream's own default flags prints as "2", which shows that the
  // precision and fixed flags were restored.
  EXPECT_EQ(fixed.str(), "0.332");
}

TEST_F(PrintUtilsTest, PrintableStreamsAndStrings)
{
  TextBox box("hi");
  std::ostringstream out;
  // operator<< writes the box lines, each ending in a newline. toString at VERBOSITY_NONE returns
  // an empty string.
  out << box;
  EXPECT_EQ(out.str(), "hi\n");
  EXPECT_EQ(box.toString(VERBOSITY_LOW), "hi\n");
  EXPECT_EQ(box.toString(VERBOSITY_NONE), "");
  EXPECT_EQ(PrintUtils::decreaseVerbosity(VERBOSITY_LOW), VERBOSITY_NONE);
  EXPECT_EQ(PrintUtils::decreaseVerbosity(VERBOSITY_EXTRA_DETAILED), VERBOSITY_DETAILED);
  EXPECT_STREQ(PrintUtils::boolToString(false), "false");
  std::ostringstream separator;
  PrintUtils::printSeparator(separator);
  EXPECT_EQ(separator.str(), std::string(53, '=') + "\n");
}

TEST(PrintUtilsEscaping, BytesOutsidePrintableAsciiAreEscaped)
{
  struct Case
  {
    std::string text;
    std::string escaped;
  };
  // Bytes from space to '~' pass through, and all other bytes become \x and two lowercase hex
  // digits. The NUL case needs the length constructor so the string doesn't end at the zero byte.
  // Bytes at 0x80 and above are escaped one by one, so a multi-byte sequence becomes several
  // escapes.
  const std::vector<Case> cases = {
      {"", ""},
      {"CTile", "CTile"},
      {" ~!\"#\\az{}", " ~!\"#\\az{}"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"\x1f\x7f\x80", "\\x1f\\x7f\\x80"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PrintUtils::escapeNonPrintable(c.text), c.escaped) << c.escaped;
}

TEST(PrintUtilsEscaping, EveryByteValue)
{
  for (int byte = 0; byte < 256; ++byte) {
    // Covers all 256 values. The char cast matters for values above 127, which may be negative
    // where char is signed.
    std::string escaped = PrintUtils::escapeNonPrintable(std::string(1, static_cast<char>(byte)));
    if (byte >= 0x20 && byte <= 0x7e) {
      EXPECT_EQ(escaped, std::string(1, static_cast<char>(byte)));
    } else {
      static const char digits[] = "0123456789abcdef";
      // The expected escape picks the high nibble (byte / 16) and the low nibble (byte % 16) from
      // the digit table, so 0x1b gives "\x1b".
      EXPECT_EQ(escaped, std::string("\\x") + digits[byte / 16] + digits[byte % 16]) << byte;
    }
  }
}
