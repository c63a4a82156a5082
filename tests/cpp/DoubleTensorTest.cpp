/*
 * Tests DoubleTensor's construction and shape checks, its two value orders, reshape with and
 * without resizing, element access, copy and move, equality and shape assertions, printing, and
 * binary save and load. Storage order is first-index-fastest and row-major is last-index-fastest.
 * The helpers in the anonymous namespace build tensors from row-major values, capture debug-print
 * text, capture saved bytes and check the reported byte count, and assemble expected binary
 * records from int32 headers and doubles. The print tests change global print options and run
 * under a fixture that restores them, so later tests see the defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "TestUtils.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/DoubleTensor.h"
#include "math/DoubleTensorImpl.h"

using namespace quorvane;
using namespace qvtest;

namespace {

// Expected std::length_error text for an empty shape or a zero dimension in a shape of order two
// or more; an order-1 shape {0} is accepted and gives a zero-size tensor.
const std::string ZERO_EXTENT_MESSAGE =
    "Error in basic_extents::basic_extents() : shape tuple is not a valid permutation: has "
    "zero elements.";

// Restores the global print options after each test.
class DoubleTensorPrint : public ::testing::Test
{
protected:
  PrintOptionsGuard printOptions;
};

// Passing false to init marks vals as row-major, so callers can write values in reading order. For
// {2,3} with 1..6, storage holds 1,4,2,5,3,6.
DoubleTensor rowMajor(const std::vector<int>& shape, const std::vector<double>& vals)
{
  DoubleTensor t(shape);
  t.init(vals, false);
  return t;
}

// Sends debugPrint into a string stream so tests can compare the exact text, line breaks included.
std::string printed(const DoubleTensor& t, const std::string& title, Verbosity verbosity)
{
  std::ostringstream out;
  t.debugPrint(title, verbosity, out);
  return out.str();
}

// Also checks that save's returned count equals the bytes actually written. EXPECT lets the test
// go on and still return the bytes when the counts differ.
std::string savedBytes(const DoubleTensor& t)
{
  std::ostringstream out;
  const std::streamoff written = t.save(out);
  EXPECT_EQ(written, static_cast<std::streamoff>(out.str().size()));
  return out.str();
}

// Builds expected records with the same BinIoUtils writers that save uses, so tests never spell
// out byte order. The header used below is the order followed by each dimension size.
std::string record(const std::vector<int32_t>& header, const std::vector<double>& values)
{
  std::ostringstream out;
  for (int32_t v : header)
    BinIoUtils::writeInt32(out, v);
  for (double v : values)
    BinIoUtils::writeDouble(out, v);
  return out.str();
}

} // namespace

TEST(DoubleTensor, ConstructionAndShape)
{
  struct Case
  {
    std::vector<int> shape;
    int order;
    int size;
  };
  // Each case is {shape, order, size}. Dimensions of 1 are kept as given: {3,1} stays order 2 and
  // {1,1,1,2} order 4.
  const std::vector<Case> cases = {
      {{5}, 1, 5}, {{0}, 1, 0}, {{2, 3}, 2, 6}, {{3, 1}, 2, 3}, {{2, 3, 4}, 3, 24}, {{1, 1, 1, 2}, 4, 2},
  };
  for (const Case& c : cases) {
    DoubleTensor t(c.shape);
    EXPECT_EQ(t.getOrder(), c.order);
    EXPECT_EQ(t.size(), c.size);
    EXPECT_EQ(t.getShape(), c.shape);
    for (size_t d = 0; d < c.shape.size(); ++d)
      EXPECT_EQ(t.getDimSize(static_cast<int>(d)), c.shape[d]);
    // A newly built tensor is zero-filled whatever its shape.
    EXPECT_EQ(t.getVals(true), std::vector<double>(c.size, 0.0));
  }
  // The default tensor has order 0, no values and shape text "[]".
  DoubleTensor empty;
  EXPECT_EQ(empty.getOrder(), 0);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_TRUE(empty.getShape().empty());
  EXPECT_EQ(empty.getShapeAsString(), "[]");
  EXPECT_TRUE(empty.getVals(false).empty());
}

TEST(DoubleTensor, ConstructionRefusals)
{
  struct Case
  {
    std::vector<int> shape;
    std::string message; // empty: any text
  };
  // All refusals throw std::length_error. Only the text of the {-1} case is left unchecked.
  // 65536*65536 is 2^32, which overflows int.
  const std::vector<Case> cases = {
      {{}, ZERO_EXTENT_MESSAGE},
      {{2, 0}, ZERO_EXTENT_MESSAGE},
      {{0, 0, 3}, ZERO_EXTENT_MESSAGE},
      {{-1}, ""},
      {{2, -3}, "Invalid tensor shape [2,-3]: sizes must not be negative"},
      {{-1, -1}, "Invalid tensor shape [-1,-1]: sizes must not be negative"},
      {{65536, 65536}, "Invalid tensor shape [65536,65536]: more elements than an int can count"},
  };
  for (const Case& c : cases) {
    try {
      DoubleTensor t(c.shape);
      // ADD_FAILURE rather than FAIL, so an accepted shape is reported and the remaining cases
      // still run.
      ADD_FAILURE() << shapeToString(c.shape, -1000);
    } catch (const std::length_error& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
}

TEST(DoubleTensor, DimSizeOfOrder1)
{
  DoubleTensor t({4});
  EXPECT_EQ(t.getDimSize(0), 4);
  // The two wrong-dimension paths differ. On an order-1 tensor the implementation's assertion on
  // dim == 0 fires, while on an order-2 tensor the index is range-checked and std::out_of_range is
  // thrown.
  expectAssertion([&] { t.getDimSize(1); }, "math/DoubleTensorImpl.cpp", "getDimSize",
                  "dim == 0");
  DoubleTensor m({2, 3});
  EXPECT_THROW(m.getDimSize(2), std::out_of_range);
}

TEST(DoubleTensor, RowMajorInitAndReadBack)
{
  const std::vector<double> vals = {1, 2, 3, 4, 5, 6}; // a .. f
  DoubleTensor t = rowMajor({2, 3}, vals);
  EXPECT_EQ(t.at(0, 0), 1);
  EXPECT_EQ(t.at(0, 1), 2);
  EXPECT_EQ(t.at(0, 2), 3);
  EXPECT_EQ(t.at(1, 0), 4);
  EXPECT_EQ(t.at(1, 2), 6);
  // In storage order, element (i,j) of a {2,3} tensor sits at i+2*j. So (1,0)=4 is at index 1, and
  // getVals(true) yields 1,4,2,5,3,6.
  EXPECT_EQ(t.getVals(true), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(t.getVals(false), vals);
  EXPECT_EQ(t.getImpl().at(1, 0), 4);
  const DoubleTensor& c = t;
  EXPECT_EQ(c.at(1, 2), 6);
  // A single index addresses storage order: 5 = 1+2*2 is element (1,2), which holds 6.
  EXPECT_EQ(c.at(5), 6);
  EXPECT_EQ(c.getImpl().at(0, 2), 3);
}

TEST(DoubleTensor, OrdersConvertBothWays)
{
  // The shapes cover order 1, leading and trailing 1s, and order 4.
  for (const std::vector<int>& shape :
       std::vector<std::vector<int>>{{7}, {3, 1}, {1, 4}, {2, 3, 4}, {3, 2, 1, 2}}) {
    int count = 1;
    for (int n : shape)
      count *= n;
    std::vector<double> vals(count);
    for (int i = 0; i < count; ++i)
      vals[i] = 0.5 * i - 3;
    DoubleTensor t = rowMajor(shape, vals);
    EXPECT_EQ(t.getVals(false), vals);
    // Storage order: the first index fastest.
    DoubleTensor s(shape);
    // Feeding storage-order values back with the flag true must rebuild the same tensor, so both
    // conversions invert each other.
    s.init(t.getVals(true), true);
    EXPECT_EQ(s.getVals(false), vals);
  }
  DoubleTensor t = rowMajor({2, 3, 4}, std::vector<double>(24, 0));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k)
        t.at(i, j, k) = 100 * i + 10 * j + k;
  const std::vector<double> flat = t.getVals(true);
  const std::vector<double> rows = t.getVals(false);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) {
        // Storage strides are 1, 2, 6 (products of earlier dims) and row-major strides are 12, 4,
        // 1. Example: (1,0,2) holds 102 at storage index 13 and row-major index 14.
        EXPECT_EQ(flat[i + 2 * j + 6 * k], 100 * i + 10 * j + k);
        EXPECT_EQ(rows[12 * i + 4 * j + k], 100 * i + 10 * j + k);
        EXPECT_EQ(t.at(i + 2 * j + 6 * k), 100 * i + 10 * j + k);
      }
}

TEST(DoubleTensor, InitRefusesWrongCountAndKeepsTensor)
{
  DoubleTensor t = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6});
  for (bool storageOrder : {true, false})
    expectAssertion([&] { t.init(std::vector<double>{1, 2}, storageOrder); },
                    "math/DoubleTensor.cpp", "init", "size() == vals.size()");
  // With a new shape of 4 elements but only 2 values, the shape is not applied either; the tensor
  // stays {2,3}.
  expectAssertion([&] { t.init(std::vector<int>{4}, std::vector<double>{1, 2}, false); },
                  "math/DoubleTensor.cpp", "init", "size() == vals.size()");
  EXPECT_EQ(t.getShape(), (std::vector<int>{2, 3}));
  EXPECT_EQ(t.getVals(false), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(DoubleTensor, InitWithShape)
{
  DoubleTensor t({5});
  // init with a shape replaces both shape and values. Here {5} becomes {2,2}, holding row-major
  // 1,2,3,4 as storage 1,3,2,4.
  t.init(std::vector<int>{2, 2}, std::vector<double>{1, 2, 3, 4}, false);
  EXPECT_EQ(t.getShape(), (std::vector<int>{2, 2}));
  EXPECT_EQ(t.getVals(true), (std::vector<double>{1, 3, 2, 4}));
  t.init(std::vector<int>{3}, std::vector<double>{7, 8, 9}, true);
  EXPECT_EQ(t.getOrder(), 1);
  EXPECT_EQ(t.getVals(false), (std::vector<double>{7, 8, 9}));
  // The scalar overload fills every element. It goes through the implementation's reshape, which
  // is why the empty shape below asserts there.
  t.init(std::vector<int>{2, 1, 2}, 2.5);
  EXPECT_EQ(t.getShape(), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(t.getVals(true), std::vector<double>(4, 2.5));
  expectAssertion([&] { t.init(std::vector<int>{}, 1.0); }, "math/DoubleTensorImpl.cpp",
                  "reshape", "shape.size() > 0");
}

TEST(DoubleTensor, Reshape)
{
  const std::vector<double> vals = {1, 2, 3, 4, 5, 6};
  DoubleTensor t = rowMajor({2, 3}, vals);
  // Without resizing, reshape keeps the storage-order values and only reinterprets them. {2,3} to
  // {6} and then {3,2} all keep storage 1,4,2,5,3,6.
  t.reshape({6}, false);
  EXPECT_EQ(t.getOrder(), 1);
  EXPECT_EQ(t.getVals(true), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  t.reshape({2, 3}, false);
  EXPECT_EQ(t.getVals(false), vals);
  t.reshape({3, 2}, false);
  EXPECT_EQ(t.getVals(true), (std::vector<double>{1, 4, 2, 5, 3, 6}));

  struct Case
  {
    std::vector<int> from, to;
    std::vector<double> expected; // storage order after reshaping with resizing
  };
  // Storage-order values of the source are 1, 2, 3, ...
  const std::vector<Case> cases = {
      {{2, 3}, {4}, {1, 2, 3, 4}},
      {{6}, {2, 4}, {1, 2, 3, 4, 5, 6, 0, 0}},
      {{6}, {3}, {1, 2, 3}},
      {{6}, {8}, {1, 2, 3, 4, 5, 6, 0, 0}},
      {{2, 3}, {2, 2}, {1, 2, 3, 4}},
      {{2, 3}, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 0, 0}},
      {{2, 2}, {1, 9}, {1, 2, 3, 4, 0, 0, 0, 0, 0}},
      {{2, 2}, {0}, {}},
  };
  // With resizing, the storage-order values are kept as a prefix, truncated or zero-padded. For
  // example, {6} to {2,4} keeps 1..6 and appends 0,0, and {2,2} to {0} leaves nothing.
  for (const Case& c : cases) {
    DoubleTensor s(c.from);
    // Single-index writes go in storage order, so the source's storage values are 1..n.
    for (int i = 0; i < s.size(); ++i)
      s.at(i) = i + 1;
    s.reshape(c.to, true);
    EXPECT_EQ(s.getShape(), c.to);
    EXPECT_EQ(s.getVals(true), c.expected) << shapeToString(c.to, -1);
  }
  DoubleTensor empty;
  // Resizing the default tensor fills all new elements with zeros.
  empty.reshape({2, 2}, true);
  EXPECT_EQ(empty.getVals(true), std::vector<double>(4, 0.0));
}

TEST(DoubleTensor, ReshapeRefusals)
{
  DoubleTensor t = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6});
  try {
    // Without resizing, a change in element count throws std::runtime_error naming both shapes and
    // counts.
    t.reshape({3, 3}, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Trying to reshape a tensor of shape [2,3] with 6 elements to a new "
                           "shape [3,3] with 9 elements");
  }
  try {
    DoubleTensor o({4});
    o.reshape({5}, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Trying to reshape a tensor of shape [4] with 4 elements to a new "
                           "shape [5] with 5 elements");
  }
  // An empty shape asserts. Zero, negative or overflowing dimensions throw std::length_error as in
  // the constructor; 100000*100000 is 10^10, beyond int.
  expectAssertion([&] { t.reshape({}, true); }, "math/DoubleTensorImpl.cpp", "reshape",
                  "shape.size() > 0");
  EXPECT_THROW(t.reshape({2, 0}, true), std::length_error);
  EXPECT_THROW(t.reshape({-2, 3}, true), std::length_error);
  EXPECT_THROW(t.reshape({100000, 100000}, true), std::length_error);
  // After every refused reshape the tensor keeps its shape and values.
  EXPECT_EQ(t.getShape(), (std::vector<int>{2, 3}));
  EXPECT_EQ(t.getVals(false), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(DoubleTensor, ElementAccessOfOrder1)
{
  DoubleTensor t({3});
  t.at(2) = 4;
  EXPECT_EQ(t.at(2), 4);
  // Out-of-range indices throw on both sides. Passing two indices to an order-1 tensor instead
  // trips the variadic count assertion, in the wrapper and in the implementation.
  EXPECT_THROW(t.at(3), std::out_of_range);
  EXPECT_THROW(t.at(-1), std::out_of_range);
  expectAssertion([&] { t.at(0, 1); }, "math/DoubleTensor.h", "at", "sizeof...(is) == 0");
  expectAssertion([&] { t.getImpl().at(0, 1); }, "math/DoubleTensorImpl.h", "at",
                  "sizeof...(is) == 0");
}

TEST(DoubleTensor, FillAndAddScalar)
{
  for (const std::vector<int>& shape : std::vector<std::vector<int>>{{3}, {2, 2}, {1, 2, 3}}) {
    DoubleTensor t(shape);
    // Values here are exact in binary: 0+1.5 = 1.5 and -2+0.25 = -1.75, so EXPECT_EQ is exact.
    t.addScalar(1.5);
    EXPECT_EQ(t.getVals(true), std::vector<double>(t.size(), 1.5));
    t.fill(-2);
    t.addScalar(0.25);
    EXPECT_EQ(t.getVals(true), std::vector<double>(t.size(), -1.75));
  }
}

TEST(DoubleTensor, CopyAndMove)
{
  DoubleTensor a = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6});
  // The copy owns its own values; writing it leaves a unchanged.
  DoubleTensor copy(a);
  copy.at(0) = 100;
  EXPECT_EQ(a.at(0), 1);

  // Moving hands over the buffer itself, so moved.data() equals the old pointer. An order-2 source
  // is left with order 0 and no values.
  const double* storage = a.data();
  DoubleTensor moved(std::move(a));
  EXPECT_EQ(moved.data(), storage);
  EXPECT_EQ(moved.getVals(false), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a.getOrder(), 0);
  EXPECT_EQ(a.size(), 0);
  EXPECT_TRUE(a.getShape().empty());

  DoubleTensor v = rowMajor({3}, {7, 8, 9});
  DoubleTensor movedV(std::move(v));
  EXPECT_EQ(movedV.getVals(true), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(v.getOrder(), 1); // the order-1 flag is copied, the values taken
  EXPECT_EQ(v.size(), 0);

  // Move assignment empties its source. Copy assignment and self-assignment leave a valid tensor,
  // and self-assignment keeps shape {2,3}.
  a = std::move(movedV);
  EXPECT_EQ(a.getShape(), (std::vector<int>{3}));
  EXPECT_EQ(movedV.size(), 0);
  a = copy;
  EXPECT_EQ(a.getVals(true), copy.getVals(true));
  a = a;
  EXPECT_EQ(a.getShape(), (std::vector<int>{2, 3}));
  // A moved-from tensor is usable again.
  v.init(std::vector<int>{2, 2}, std::vector<double>{1, 2, 3, 4}, false);
  EXPECT_EQ(v.at(1, 0), 3);
  // Because moves are noexcept, standard containers move DoubleTensor when they grow instead of
  // copying it.
  static_assert(std::is_nothrow_move_constructible<DoubleTensor>::value, "");
  static_assert(std::is_nothrow_move_assignable<DoubleTensor>::value, "");
}

TEST(DoubleTensor, AssertEquals)
{
  DoubleTensor a = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6});
  DoubleTensor b = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6.3});
  // The return value is the mean squared difference: one element off by 0.3 over 6 gives 0.09/6.
  // An epsilon of -1 never throws but still returns the value.
  EXPECT_EQ(a.assertEquals(a, "same", 0), 0);
  EXPECT_NEAR(a.assertEquals(b, "loose", 0.5), 0.09 / 6, 1e-12);
  EXPECT_NEAR(a.assertEquals(b, "off", -1), 0.09 / 6, 1e-12);

  // On failure, details go to stdout before the throw. GetCapturedStdout must run on both paths to
  // end the capture.
  testing::internal::CaptureStdout();
  try {
    a.assertEquals(b, "t", 0.1);
    testing::internal::GetCapturedStdout();
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.what(), "Assert Equals Failed");
    std::ostringstream expected;
    // Index 5 is the storage index of (1,2). The diff is built with fabs(6-6.3) so its printed
    // rounding matches what the tensor prints.
    expected << "Error in checking diff:\nt, at index 5, this value: 6, other value: 6.3, diff: "
             << std::fabs(6 - 6.3) << ", epsilon: 0.1\n";
    EXPECT_EQ(out, expected.str());
  }
}

TEST(DoubleTensor, AssertEqualsRelativeAndNan)
{
  struct Case
  {
    double a, b, eps;
    bool relative, fails;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {100.0, 100.0005, 1e-5, true, false},
      {1.0, 1.0001, 1e-5, true, true},
      {100.0, 100.0005, 1e-5, false, true},
      {0.0, 1e-6, 1e-5, true, false},
      {nan, 1.0, 0, false, true},
      {nan, nan, 1e10, false, true},
      {nan, 1.0, 1e-3, true, true},
      {nan, 1.0, -1, false, false},
      {1.0, 5.0, nan, false, false},
  };
  // Relative mode: 100 vs 100.0005 differs by 5e-6 relative and passes, 1 vs 1.0001 by 1e-4 and
  // fails. In absolute mode the 5e-4 gap fails. A NaN fails for non-negative epsilons, even NaN
  // against NaN with 1e10. Epsilon -1 and a NaN epsilon never fail.
  for (const Case& c : cases) {
    // The compared value is the second element of a {1,2} tensor, next to an equal zero.
    DoubleTensor x = rowMajor({1, 2}, {0, c.a});
    DoubleTensor y = rowMajor({1, 2}, {0, c.b});
    testing::internal::CaptureStdout();
    bool failed = false;
    try {
      x.assertEquals(y, "", c.eps, c.relative);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Assert Equals Failed");
      failed = true;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, c.fails) << c.a << " " << c.b << " " << c.eps << " " << c.relative;
  }
  // For two zero-size tensors no element is compared, and the returned value is NaN rather than 0.
  DoubleTensor e1({0}), e2({0});
  EXPECT_TRUE(std::isnan(e1.assertEquals(e2, "", 0)));
}

TEST(DoubleTensor, ShapeMismatch)
{
  struct Case
  {
    std::vector<int> other;
    std::string title;
    int ignoreDim;
    std::string message; // empty: shapes agree
  };
  // ignoreDim skips that dimension's size check only; other dimensions and the order are still
  // compared. The title and ": " are prefixed only when the title is not empty.
  const std::vector<Case> cases = {
      {{3, 2}, "t", -1, "t: Tensors shape mismatch: [2,3] vs [3,2]: Dimension 0 size mismatch"},
      {{6}, "t", -1, "t: Tensors shape mismatch: [2,3] vs [6]: Orders mismatch: 2 vs 1"},
      {{2, 4}, "", -1, "Tensors shape mismatch: [2,3] vs [2,4]: Dimension 1 size mismatch"},
      {{2, 4}, "", 1, ""},
      {{5, 4}, "x", 1, "x: Tensors shape mismatch: [2,3] vs [5,4]: Dimension 0 size mismatch"},
      {{2, 3, 1}, "", -1, "Tensors shape mismatch: [2,3] vs [2,3,1]: Orders mismatch: 2 vs 3"},
  };
  DoubleTensor t({2, 3});
  for (const Case& c : cases) {
    DoubleTensor other(c.other);
    try {
      t.assertShapeEquals(other, c.title, c.ignoreDim);
      EXPECT_TRUE(c.message.empty()) << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    // assertEquals checks shapes first and throws std::invalid_argument even with a loose epsilon.
    t.assertEquals(DoubleTensor({3, 2}), "t", 1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "t: Tensors shape mismatch: [2,3] vs [3,2]: Dimension 0 size mismatch");
  }
}

TEST(DoubleTensor, ShapeHelpers)
{
  // With -1 as the second argument, a -1 entry prints as "any", while -2 and 0 print as numbers.
  EXPECT_EQ(shapeToString({2, 3, -1}, -1), "[2,3,any]");
  EXPECT_EQ(shapeToString({-2, 0}, -1), "[-2,0]");
  EXPECT_EQ(shapeToString({}, -1), "[]");

  struct Case
  {
    std::vector<int> shape, dims, nonTrivial;
  };
  const std::vector<Case> cases = {
      {{7}, {0}, {0}},
      {{1, 1}, {0, 1}, {}},
      {{1, 5, 1}, {1, 2}, {1}},
      {{1, 1, 5}, {1, 2}, {2}},
      {{2, 1, 3}, {0, 2}, {0, 2}},
      {{2, 2, 2}, {}, {0, 1, 2}},
      {{1, 1, 1}, {1, 2}, {}},
      {{1, 4, 1, 1}, {1, 3}, {1}},
  };
  for (const Case& c : cases) {
    // getNonTrivialDims lists dimensions larger than 1, as in {2,1,3} to {0,2}; {2,2,2} has three
    // such dimensions, and get2dArrayDims then returns no pair.
    EXPECT_EQ(get2dArrayDims(c.shape), c.dims) << shapeToString(c.shape, -1);
    EXPECT_EQ(getNonTrivialDims(c.shape), c.nonTrivial) << shapeToString(c.shape, -1);
  }
  try {
    // An empty shape is refused with std::invalid_argument rather than an assertion.
    get2dArrayDims({});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "internal error: can't compute 2d array dims for empty shape");
  }
}

TEST_F(DoubleTensorPrint, IntVectors)
{
  struct Case
  {
    std::vector<int> v;
    int head, tail;
    std::string plain, indexed;
  };
  const std::vector<Case> cases = {
      {{2, 3, 4}, 4, 1, "[2,3,4]", " [0]=2  [1]=3  [2]=4"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 1, "[0,1,2,3 ...  9]",
       " [0]=0  [1]=1  [2]=2  [3]=3 ...   [9]=9"},
      {{0, 1, 2, 3, 4}, 4, 1, "[0,1,2,3 4]", " [0]=0  [1]=1  [2]=2  [3]=3  [4]=4"},
      {{5, 6, 7, 8, 9}, 2, 2, "[5,6 ...  8 9]", " [0]=5  [1]=6 ...   [3]=8  [4]=9"},
      {{5, 6, 7}, 0, 1, "[ ...  7]", " ...   [2]=7"},
      {{}, 4, 1, "[]", ""},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 1, "[0,1,2,3,4,5,6,7,8,9]",
       " [0]=0  [1]=1  [2]=2  [3]=3  [4]=4  [5]=5  [6]=6  [7]=7  [8]=8  [9]=9"},
      {{5, 6, 7}, -1, 0, "[5,6,7]", " [0]=5  [1]=6  [2]=7"},
      {{5, 6, 7}, -2, 1, "[ ...  7]", " ...   [2]=7"},
      {{}, -1, 1, "[]", ""},
  };
  // head sets numPrintedElements and tail sets numPrintedLastElements. " ... " appears only when
  // head+tail is below the size; with 4+1 over 5 values, all print with a space before the last. A
  // head of -1 prints everything, while -2 acts like 0.
  for (const Case& c : cases) {
    getPrintOptions().numPrintedElements = c.head;
    getPrintOptions().numPrintedLastElements = c.tail;
    EXPECT_EQ(intVectorToString(c.v, false), c.plain);
    EXPECT_EQ(intVectorToString(c.v, true), c.indexed);
  }
}

TEST_F(DoubleTensorPrint, DebugPrint)
{
  DoubleTensor m = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6});
  // NONE prints only the title and shape. REGULAR prints rows split by " ; ". LOW prints the flat
  // row-major list with elision. The default tensor prints only its shape even at DETAILED.
  EXPECT_EQ(printed(m, "m", VERBOSITY_NONE), "m:\nTensor[2,3]\n");
  EXPECT_EQ(printed(m, "", VERBOSITY_REGULAR), "Tensor[2,3]\n[ ... \n1 2 3 ; \n4 5 6 ]\n");
  DoubleTensor v = rowMajor({6}, {1.5, 2, 3, 4, 5, 6});
  EXPECT_EQ(printed(v, "v", VERBOSITY_LOW), "v:\nTensor[6]\n[1.5,2,3,4 ...  6]\n");
  EXPECT_EQ(printed(DoubleTensor(), "e", VERBOSITY_DETAILED), "e:\nTensor[]\n");
  std::ostringstream impl;
  // Streaming the implementation prints just the value list, with no "Tensor[...]" header.
  impl << v.getImpl();
  EXPECT_EQ(impl.str(), "[1.5,2,3,4 ...  6]");
  getPrintOptions().numPrintedElements = -1;
  EXPECT_EQ(printed(v, "v", VERBOSITY_LOW), "v:\nTensor[6]\n[1.5,2,3,4,5,6]\n");
}

TEST_F(DoubleTensorPrint, Tables)
{
  DoubleTensor m = rowMajor({2, 3}, {1, 2.5, 3, 4, 5, -6});
  std::ostringstream out;
  m.print2dTensor(out, true);
  // Cells are right-aligned in width 5. At width 3, "2.5" fills its whole cell and runs into the
  // "1" before it, giving "  12.5".
  EXPECT_EQ(out.str(), "Tensor[2,3]\n    1  2.5    3\n    4    5   -6\n");
  getPrintOptions().tableCellWidth = 3;
  out.str("");
  m.print2dTensor(out, false);
  EXPECT_EQ(out.str(), "  12.5  3\n  4  5 -6\n");
  getPrintOptions().tableCellWidth = 5;

  // print2dTensor requires order exactly 2, so {2,2,1} is refused even though only two of its
  // dimensions exceed 1.
  for (const std::vector<int>& shape : std::vector<std::vector<int>>{{4}, {2, 2, 1}}) {
    try {
      DoubleTensor(shape).print2dTensor(out, true);
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Expecting a 2 dimensional tensor as input");
    }
  }

  struct Case
  {
    std::vector<int> shape;
    bool withHeader;
    std::string expected;
  };
  // Storage-order values 1, 2, 3, ...
  const std::vector<Case> cases = {
      {{2, 2}, true, "Tensor[2,2]\n    1    3\n    2    4\n"},
      {{3}, true, "Tensor[1,3]\n    1    2    3\n"},
      {{1, 3, 1}, false, "    1\n    2\n    3\n"},
      {{2, 1, 2}, true, "Tensor[2,2]\n    1    3\n    2    4\n"},
      {{2, 2, 2}, false, "Tensor[2,2,2]\ncat(3,...\n[ ... \n1 3 ; \n2 4 ],...\n[ ... \n5 7 ; \n6 8 ])\n"},
  };
  // printAs2dArray views other orders as 2-D: {3} becomes one row [1,3], {1,3,1} a column, and
  // {2,1,2} drops its middle dimension. {2,2,2} has no 2-D view and prints slices joined by cat
  // along dimension 3.
  for (const Case& c : cases) {
    DoubleTensor t(c.shape);
    for (int i = 0; i < t.size(); ++i)
      t.at(i) = i + 1;
    out.str("");
    t.printAs2dArray(out, c.withHeader);
    EXPECT_EQ(out.str(), c.expected) << shapeToString(c.shape, -1);
    // Printing must not change the tensor's shape.
    EXPECT_EQ(t.getShape(), c.shape);
  }
}

TEST(DoubleTensor, SavedLayout)
{
  DoubleTensor m = rowMajor({2, 3}, {1, 2, 3, 4, 5, 6});
  // The layout is the int32 order, each dimension as int32, then doubles in storage order. For
  // {2,3} that is 4 + 2*4 + 6*8 = 60 bytes.
  EXPECT_EQ(savedBytes(m), record({2, 2, 3}, {1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(savedBytes(m).size(), 4u + 8u + 48u);
  DoubleTensor v = rowMajor({2}, {-0.5, 8});
  EXPECT_EQ(savedBytes(v), record({1, 2}, {-0.5, 8}));
  // The empty tensor, which no load accepts, is refused
  // (SaveRefusesTheEmptyTensorThatLoadRefuses).
}

TEST(DoubleTensor, SaveLoadRoundTrip)
{
  // The shapes include the zero-size order-1 {0}, which load accepts. Trailing "tail" shows that
  // load reads exactly one record and returns the same count save did.
  for (const std::vector<int>& shape :
       std::vector<std::vector<int>>{{1}, {0}, {5}, {2, 3}, {1, 1}, {3, 1, 2}, {2, 2, 2, 2}}) {
    DoubleTensor t(shape);
    for (int i = 0; i < t.size(); ++i)
      t.at(i) = i * 1.25 - 2;
    std::stringstream stream;
    const std::streamoff written = t.save(stream);
    stream << "tail";
    // Loading into a tensor that already has shape {2} must replace its shape and values.
    DoubleTensor loaded = rowMajor({2}, {9, 9});
    EXPECT_EQ(loaded.load(stream), written);
    EXPECT_EQ(loaded.getShape(), shape);
    EXPECT_EQ(loaded.getVals(true), t.getVals(true));
    std::string rest;
    stream >> rest;
    EXPECT_EQ(rest, "tail");
  }
}

TEST(DoubleTensor, LoadOfEmptyTensorRecord)
{
  // The record an empty tensor would have: order 0, no values.
  std::stringstream stream(record({0}, {}));
  DoubleTensor t;
  // An order-0 record trips an assertion in load rather than throwing a runtime error.
  expectAssertion([&] { t.load(stream); }, "math/DoubleTensor.cpp", "load", "shape.size() > 0");
}

TEST(DoubleTensor, SaveRefusesTheEmptyTensorThatLoadRefuses)
{
  std::ostringstream out;
  // Save refuses order 0 before writing any byte, so the stream stays empty.
  expectThrowWithMessage<std::runtime_error>(
      [&] { DoubleTensor().save(out); },
      "Cannot save DoubleTensor: order is 0, expected a value in [1, 100000]");
  EXPECT_TRUE(out.str().empty());
}

TEST(DoubleTensor, LoadRefusals)
{
  struct Case
  {
    std::string bytes;
    std::string message;
  };
  const std::string truncated =
      "Input stream ended or failed while reading double tensor values: the data is truncated "
      "or corrupt.";
  // The order is range-checked to [0, 100000] as read. Missing dimensions fail as a short int32
  // read and short values as truncated data. Zero or negative sizes are invalid shapes. 46340^2 =
  // 2147395600 fits in int, so that shape passes and fails only on its single double.
  const std::vector<Case> cases = {
      {record({100001}, {}),
       "BinIoUtils::readInt32Checked() failed: The loaded value (100001) doesn't fall in the "
       "specified valid range ([0, 100000])."},
      {record({-1}, {}),
       "BinIoUtils::readInt32Checked() failed: The loaded value (-1) doesn't fall in the "
       "specified valid range ([0, 100000])."},
      {record({2, 2}, {}),
       "Input stream ended or failed while reading an int32: the data is truncated or corrupt."},
      {record({2, 2, 3}, {1, 2, 3}), truncated},
      {record({1, 4}, {1, 2, 3}), truncated},
      {record({2, 2, 0}, {}), "Invalid double tensor shape in stream: [2,0]"},
      {record({2, -2, -3}, {}), "Invalid double tensor shape in stream: [-2,-3]"},
      {record({1, -4}, {}), "Invalid double tensor shape in stream: [-4]"},
      {record({3, 65536, 65536, 2}, {}),
       "Invalid double tensor shape in stream: [65536,65536,2] has more elements than an int "
       "can count"},
      // A huge but valid count with no data fails on the data, without allocating for it.
      {record({2, 46340, 46340}, {1}), truncated},
  };
  for (const Case& c : cases) {
    // Every failed load must leave the earlier {2,2} shape and values intact.
    DoubleTensor t = rowMajor({2, 2}, {1, 2, 3, 4});
    std::stringstream stream(c.bytes);
    try {
      t.load(stream);
      ADD_FAILURE() << c.message;
    } catch (const assert_error& e) {
      ADD_FAILURE() << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(t.getShape(), (std::vector<int>{2, 2}));
    EXPECT_EQ(t.getVals(false), (std::vector<double>{1, 2, 3, 4}));
  }
}
