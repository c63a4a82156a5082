/*
 * Keeps the process-wide print options and formats numbers, vectors, titles and statistics for
 * debug prints. Every number print reads the global options at the moment of the call. Precision
 * is used clamped to its range and the general-or-fixed choice comes from generalFloatFormat, both
 * applied on a temporary string stream. The same options also decide which vector elements are
 * shown. It also escapes untrusted text for printing and reads the process's resident memory from
 * the Linux status file.
 */
#include "hebase/utils/PrintUtils.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace quorvane {

namespace {

// The message reads, for example, "Print precision 40 is out of range: expected a value in [0,
// 30]".
void checkInRange(const char* option, int32_t value, int32_t min, int32_t max)
{
  if (value < min || value > max)
    throw std::invalid_argument(std::string(option) + " " + std::to_string(value) +
                                " is out of range: expected a value in [" + std::to_string(min) +
                                ", " + std::to_string(max) + "]");
}

} // namespace

void PrintOptions::setPrecision(int32_t value)
{
  // The check comes before the assignment, so a refused value leaves precision unchanged.
  checkInRange("Print precision", value, MIN_PRECISION, MAX_PRECISION);
  precision = value;
}

void PrintOptions::setTableCellWidth(int32_t value)
{
  checkInRange("Table cell width", value, MIN_TABLE_CELL_WIDTH, MAX_TABLE_CELL_WIDTH);
  tableCellWidth = value;
}

int32_t PrintOptions::printedPrecision() const
{
  // Covers a field written directly: precision 50 prints with 30, and -2 with 0.
  return std::clamp(precision, MIN_PRECISION, MAX_PRECISION);
}

int32_t PrintOptions::printedTableCellWidth() const
{
  return std::clamp(tableCellWidth, MIN_TABLE_CELL_WIDTH, MAX_TABLE_CELL_WIDTH);
}

PrintOptions& getPrintOptions()
{
  // A function-local static, built on first use and shared by every caller in the process.
  static PrintOptions options;
  return options;
}

const char* PrintUtils::boolToString(bool value)
{
  return value ? "true" : "false";
}

Verbosity PrintUtils::decreaseVerbosity(Verbosity verbosity)
{
  // Steps one level down, for example VERBOSITY_REGULAR (2) to VERBOSITY_LOW (1); VERBOSITY_NONE
  // stays as it is.
  return verbosity == VERBOSITY_NONE ? VERBOSITY_NONE : static_cast<Verbosity>(verbosity - 1);
}

namespace {

void applyNumberFormat(std::ostringstream& text)
{
  const PrintOptions& options = getPrintOptions();
  // In general notation this is the number of significant digits, and in fixed notation the number
  // of digits after the point: 3.14159 at precision 3 prints "3.14" or "3.142".
  text << std::setprecision(options.printedPrecision());
  if (!options.generalFloatFormat)
    text << std::fixed;
}

void printGappedVector(std::ostream& out, const std::vector<std::complex<double>>& values,
                       double factor)
{
  int64_t n = static_cast<int64_t>(values.size());
  // The head and tail ranges come from printedElements. With 10 values and the default options,
  // elements 0 to 3 print, then " ... ", then element 9.
  PrintedElements shown = PrintUtils::printedElements(n);
  for (int64_t i = 0; i < shown.headEnd; ++i) {
    if (i > 0)
      out << " ";
    // Each value is scaled before it prints, so factor 1.0 prints the values as they are.
    PrintUtils::printComplex(out, values[i] * factor);
  }
  if (shown.hasGap())
    out << " ... ";
  for (int64_t j = shown.tailStart; j < n; ++j) {
    if (j > 0)
      out << " ";
    PrintUtils::printComplex(out, values[j] * factor);
  }
}

} // namespace

void PrintUtils::printDouble(std::ostream& out, double value)
{
  // Formatting goes through a temporary stream, so the precision and fixed flag never change the
  // flags of out itself.
  std::ostringstream text;
  applyNumberFormat(text);
  text << value;
  out << text.str();
}

void PrintUtils::printComplex(std::ostream& out, const std::complex<double>& value)
{
  // With complex printing off, only the real part prints, in the same number format.
  if (!getPrintOptions().printComplexNumbers) {
    printDouble(out, value.real());
    return;
  }
  std::ostringstream text;
  applyNumberFormat(text);
  // The standard complex inserter writes "(re,im)", taking its format from text.
  text << value;
  out << text.str();
}

PrintedElements PrintUtils::printedElements(int64_t count)
{
  const PrintOptions& options = getPrintOptions();
  // A negative count is treated as 0.
  count = std::max<int64_t>(count, 0);
  PrintedElements shown;
  shown.headEnd = options.numPrintedElements == -1
                      ? count
                      : std::clamp<int64_t>(options.numPrintedElements, 0, count);
  int64_t last = std::max<int64_t>(options.numPrintedLastElements, 0);
  // The tail never starts before the head ends. Count 5 with 4 and 1 gives headEnd 4 and tailStart
  // max(4, 4) = 4, so all five print with no gap. Count 10 gives tailStart 9.
  shown.tailStart = std::max(count - last, shown.headEnd);
  return shown;
}

void PrintUtils::printComplexVector(std::ostream& out,
                                    const std::vector<std::complex<double>>& values)
{
  printGappedVector(out, values, 1.0);
}

void PrintUtils::printFactoredComplexVector(std::ostream& out,
                                            const std::vector<std::complex<double>>& values,
                                            double factor)
{
  // The header looks like "Factored (by 2): " and is followed by the scaled values.
  out << "Factored (by ";
  printDouble(out, factor);
  out << "): ";
  printGappedVector(out, values, factor);
}

std::ostream& PrintUtils::printDoubleVectorStats(std::ostream& out, const std::string& title,
                                                 const std::vector<double>& values)
{
  double minMag = 0, maxMag = 0, sum = 0, sumSquares = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    double mag = std::abs(values[i]);
    // The first element seeds the minimum and maximum, so an empty vector reports 0 for both.
    if (i == 0 || mag < minMag)
      minMag = mag;
    if (i == 0 || mag > maxMag)
      maxMag = mag;
    // The mean and mean of squares use the signed values: {-3, 1} gives mean -1, meanSquares 5,
    // maxMag 3 and minMag 1.
    sum += values[i];
    sumSquares += values[i] * values[i];
  }
  // An empty vector has no mean: 0 / 0 is shown as an unsigned "nan".
  double n = static_cast<double>(values.size());
  const double noValue = std::numeric_limits<double>::quiet_NaN();
  double mean = values.empty() ? noValue : sum / n;
  double meanSquares = values.empty() ? noValue : sumSquares / n;
  // These numbers use out's own format, not the print options.
  out << title << ": " << "N=" << values.size() << ", mean=" << mean
      << ", meanSquares=" << meanSquares << ", maxMag=" << maxMag << ", minMag=" << minMag
      << std::endl;
  return out;
}

void PrintUtils::printTitle(std::ostream& out, const std::string& kind, const std::string& title)
{
  out << kind;
  // ("Tensor", "x") prints "Tensor x:", ("", "x") prints "x:", and ("Tensor", "") prints "Tensor".
  if (!title.empty()) {
    if (!kind.empty())
      out << " ";
    out << title << ":";
  }
}

void PrintUtils::printSeparator(std::ostream& out)
{
  out << std::string(53, '=') << std::endl;
}

void PrintUtils::printTitleWithSeparators(std::ostream& out, const std::string& kind,
                                          const std::string& title)
{
  printSeparator(out);
  printTitle(out, kind, title);
  out << std::endl;
  printSeparator(out);
}

std::string PrintUtils::escapeNonPrintable(const std::string& text)
{
  static const char digits[] = "0123456789abcdef";
  std::string res;
  // The output is at least as long as the input, so this reserve is a lower bound.
  res.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      res += c;
    } else {
      res += "\\x";
      // The byte splits into its high and low nibble: a newline becomes "\x0a".
      res += digits[byte >> 4];
      res += digits[byte & 0xf];
    }
  }
  return res;
}

int32_t getStatusValueMb(std::istream& status, const std::string& key)
{
  std::string word;
  // Only the first word of each line is compared with key; after a mismatch the rest of that line
  // is skipped.
  while (status >> word) {
    if (word == key) {
      unsigned long long kilobytes = 0;
      // A key that is not followed by a number gives -1.
      if (!(status >> kilobytes))
        return -1;
      // The shift by 10 turns kilobytes into MiB, rounding down: 2047 kB gives 1.
      return static_cast<int32_t>(kilobytes >> 10);
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return -1;
}

int32_t getMemoryUsedMb()
{
  // Where this file does not exist, the open fails and the result is -1.
  std::ifstream status("/proc/self/status");
  if (!status.is_open())
    return -1;
  return getStatusValueMb(status, "VmRSS:");
}

} // namespace quorvane
