/*
 * Compares one actual complex slot value with its expected value. The constructor computes the
 * absolute and the relative difference, exceeds tests one of them against a tolerance, and fail
 * prints a report to standard output and then throws.
 */
#include "hebase/SlotComparison.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "hebase/utils/PrintUtils.h"

namespace quorvane {

namespace {

double modulus(const std::complex<double>& value)
{
  return std::hypot(value.real(), value.imag());
}

// NaN without its sign bit, so that the report prints "nan", never "-nan".
double unsignedNan(double value)
{
  return std::isnan(value) ? std::fabs(value) : value;
}

std::complex<double> unsignedNan(const std::complex<double>& value)
{
  return {unsignedNan(value.real()), unsignedNan(value.imag())};
}

} // namespace

SlotComparison::SlotComparison(const std::complex<double>& actual,
                               const std::complex<double>& expected)
    : actual(actual), expected(expected), diff(modulus(actual - expected))
{
  const double actualModulus = modulus(actual);
  // When the actual value is zero, the expected value's modulus is used instead of dividing. For
  // example, actual 0 and expected 3+4i give a relative difference of 5.
  relativeDiff = actualModulus != 0 ? diff / actualModulus : modulus(expected);
}

bool SlotComparison::exceeds(double eps, bool percent) const
{
  // percent selects the relative difference. A NaN value would make the > comparison false, so NaN
  // is tested explicitly and counts as exceeding.
  const double measured = percent ? relativeDiff : diff;
  // A NaN tolerance covers nothing either: every slot would pass.
  return std::isnan(measured) || std::isnan(eps) || measured > eps;
}

void SlotComparison::fail(const std::string& title, size_t slot, double eps, bool percent) const
{
  std::ostream& out = std::cout;
  out << (percent ? "Error in checking relative diff:" : "Error in checking diff:") << std::endl;
  out << title << ", at slot " << slot << ", expected value: ";
  PrintUtils::printComplex(out, unsignedNan(expected));
  out << ", actual value: ";
  PrintUtils::printComplex(out, unsignedNan(actual));
  out << ", diff: ";
  PrintUtils::printComplex(out, std::complex<double>(unsignedNan(diff), 0));
  out << ", relative-diff: ";
  PrintUtils::printDouble(out, unsignedNan(relativeDiff));
  out << ", epsilon: ";
  PrintUtils::printDouble(out, unsignedNan(eps));
  out << std::endl;
  // The report always goes to std::cout, and the exception is thrown only after it has been
  // printed.
  throw std::runtime_error("Assert Equals Failed");
}

} // namespace quorvane
