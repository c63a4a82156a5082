/*
 * Computes elements of the bootstrapping transform matrices on demand from the core's roots. get
 * maps a window index through the diagonal and bit-reversal modes and the crop offset to an
 * absolute position, and each subclass's getElement turns that position into roots of unity.
 * Offsets are summed in 64 bits and refused when they leave the range of int.
 */
#include "math/bootstrap/seal/FunctionalMatrix.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "hebase/utils/SectionTimer.h"
#include "math/MathUtils.h"
#include "math/bootstrap/seal/BootstrapCore.h"

namespace quorvane {

namespace {

const std::string GET_TIMER = "get";

int reverseBits(int value, int bits)
{
  // Example over 3 bits: 1 (001) becomes 4 (100) and 6 (110) becomes 3 (011). Bits at or above
  // bits are ignored.
  int res = 0;
  for (int k = 0; k < bits; ++k)
    if ((value >> k) & 1)
      res |= 1 << (bits - 1 - k);
  return res;
}

int floorLog2(int n)
{
  // The exponent of the largest power of two not above n: 8 gives 3, 6 gives 2, and 1 or less
  // gives 0.
  int bits = 0;
  while ((1 << (bits + 1)) <= n)
    ++bits;
  return bits;
}

// The value as an int; std::out_of_range naming what it is when it does not fit.
int toInt(int64_t value, const std::string& what)
{
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw std::out_of_range(what + " " + std::to_string(value) + " is outside the range of int");
  return static_cast<int>(value);
}

} // namespace

FunctionalMatrix::FunctionalMatrix(const BootstrapCore& core, int numSlots)
    : numSlots(numSlots), rowBegin(0), colBegin(0), rowEnd(2 * numSlots - 1),
      colEnd(2 * numSlots - 1), diagonalOrder(false), bitReversedColumns(false), core(core)
{
  // The elements come from the core's roots, which are those of its slot count.
  if (numSlots != core.getNumSlots())
    throw std::invalid_argument("FunctionalMatrix needs the core's slot count " +
                                std::to_string(core.getNumSlots()) + ", got " +
                                std::to_string(numSlots));
}

std::complex<double> FunctionalMatrix::get(int i, int j) const
{
  LeafTimer timer(GET_TIMER);
  int row = i;
  int col = j;
  if (diagonalOrder) {
    // Example: n = 8, i = 3, j = 6 gives row 6 and column (3 + 6) mod 8 = 1. Diagonals therefore
    // reach only the first n columns of the window.
    row = j;
    // Each term reduced first, so that the sum cannot overflow.
    col = MathUtils::mod(i % numSlots + j % numSlots, numSlots);
  }
  // Bit reversal is applied after the diagonal mapping, to the window-relative column.
  if (bitReversedColumns)
    col = reverseBits(col, floorLog2(numSlots));
  return getElement(toInt(static_cast<int64_t>(rowBegin) + row, "FunctionalMatrix row"),
                    toInt(static_cast<int64_t>(colBegin) + col, "FunctionalMatrix column"));
}

void FunctionalMatrix::crop(int a, int b, int c, int d)
{
  // All four bounds are computed before any is stored, so a toInt failure leaves the window
  // unchanged.
  const int64_t r0 = rowBegin;
  const int64_t c0 = colBegin;
  const int newRowBegin = toInt(r0 + a, "crop row");
  const int newColBegin = toInt(c0 + b, "crop column");
  const int newRowEnd = toInt(r0 + c, "crop row");
  const int newColEnd = toInt(c0 + d, "crop column");
  // Only the ends are compared with the old window, and the crop is applied even when it warns.
  // Example: crop(4, 4, 19, 11) on [0,0]-[15,15] warns and gives rows 4 to 19.
  if (newRowEnd > rowEnd || newColEnd > colEnd) {
    std::cout << "WARNING: crop extends previous matrix scope. " << std::endl;
    std::cout << "Was " << "[" << rowBegin << "," << colBegin << "]-[" << rowEnd << "," << colEnd
              << "], and crop params are " << "[" << a << "," << b << "]-[" << c << "," << d
              << "]" << std::endl;
  }
  rowBegin = newRowBegin;
  colBegin = newColBegin;
  rowEnd = newRowEnd;
  colEnd = newColEnd;
}

std::complex<double> EncodingMatrix::getElement(int row, int col) const
{
  // Rows and columns wrap modulo 2n. Columns below n form conj(U)^T, whose element is the root of
  // c at exponent -r; the rest form U^T. Example: n = 4, column 5 gives root(1, r).
  int r = MathUtils::mod(row, 2 * numSlots);
  int c = MathUtils::mod(col, 2 * numSlots);
  if (c < numSlots)
    return core.getInverseN() * core.getRoot(c, -r);
  return core.getInverseN() * core.getRoot(c - numSlots, r);
}

std::complex<double> DecodingMatrix::getElement(int row, int col) const
{
  int r = MathUtils::mod(row, 2 * numSlots);
  if (r >= numSlots)
    throw std::runtime_error("decoding matrix is not defined below the first half");
  return core.getRoot(r, MathUtils::mod(col, 2 * numSlots));
}

std::complex<double> DecodingRealsMatrix::getElement(int row, int col) const
{
  // Only the upper bounds are checked, and neither index is reduced.
  if (row >= numSlots || col >= numSlots)
    throw std::runtime_error("decoding reals matrix is not defined beyond the first quarter");
  if (col == 0)
    return core.getRoot(row, 0);
  // Column c stands for the coefficients c and N - c = -(coefficient c) of a
  // real polynomial: the root of -c is the root of n - c times -s i.
  std::complex<double> unit(0, core.getImaginaryUnitSign(row));
  return core.getRoot(row, col) - unit * core.getRoot(row, numSlots - col);
}

} // namespace quorvane
