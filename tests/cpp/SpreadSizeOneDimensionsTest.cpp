// Element-wise operations and products of tile tensors whose first dimension
// (interleaved, tile size 1) holds a single value over more tiles than it
// needs, or meets such a dimension: every pair in both operand orders either
// computes the broadcast result or is refused, naming both shapes, with
// nothing changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "TileTensorTestUtils.h"

using namespace quorvane;
using qvtest::decrypted;
using qvtest::encoded;
using qvtest::encrypted;
using qvtest::errorAndReport;
using qvtest::maxDiff;
using qvtest::randomTensor;
using qvtest::shapeOf;

namespace {

const char* const SIZES_REASON =
    "Cannot have unknown values: dimension sizes leave no unused slots";
const char* const DUPLICATED_REASON =
    "Cannot have unknown values: dimension duplicated values leave no unused slots";

/// The first dimension: tile size 1, interleaved with the external size when
/// it is positive, with the minimal one for -1, not interleaved for 0.
TTDim first(int size, int external = -1)
{
  return external == 0 ? TTDim(size, 1) : qvtest::interleavedDim(size, 1, external);
}

struct Pair
{
  TTShape x, y;
  /// Why an addition cannot form the first dimension of its result; empty
  /// when it computes.
  std::string additiveReason;
  /// The first dimension of the product, this tensor of shape x or of shape y.
  std::string productDimX, productDimY;
};

// An addition marks the unused slots of the result unknown when the two
// dimensions have different numbers of them (the single value may be added
// into the other's unused tiles), and a dimension of tile size 1 cannot hold
// unknown values. Products compute.
std::vector<Pair> pairs()
{
  const TTDim t4(4, 4);
  return {
      {shapeOf({first(1, 2), t4}), shapeOf({first(1), t4}), DUPLICATED_REASON, "1~", "1~2"},
      {shapeOf({first(1, 3), t4}), shapeOf({first(3), t4}), DUPLICATED_REASON, "3~", "3~"},
      {shapeOf({first(1, 4), t4}), shapeOf({first(3), t4}), DUPLICATED_REASON, "3~", "3~"},
      {shapeOf({first(1, 2), t4}), shapeOf({first(1, 4), t4}), DUPLICATED_REASON, "1~4", "1~2"},
      {shapeOf({first(1), t4}), shapeOf({first(3, 4), t4}), DUPLICATED_REASON, "3~4", "3~4"},
      {shapeOf({first(3, 0), t4}), shapeOf({first(1, 2), t4}), SIZES_REASON, "3", "3"},
      {shapeOf({first(1, 2), t4}), shapeOf({first(3, 4), t4}), "", "3~4", "3~4"},
      {shapeOf({first(1, 2), TTDim(1, 4, 4)}), shapeOf({first(3, 4), t4}), "", "3~4", "3~4"},
  };
}

/// The operands of one order: ciphertext and plaintext forms of both.
struct Operands
{
  CTileTensor cx, cy;
  PTileTensor px, py;
  DoubleTensor a, b;
  std::string saved() const
  {
    return qvtest::saved(cx) + qvtest::saved(cy) + qvtest::saved(px) + qvtest::saved(py);
  }
};

Operands operandsOf(const HeContext& he, const TTShape& x, const TTShape& y)
{
  const DoubleTensor a = randomTensor(x.getOriginalSizes(), 1);
  const DoubleTensor b = randomTensor(y.getOriginalSizes(), 2);
  return {encrypted(he, x, a), encrypted(he, y, b), encoded(he, x, a), encoded(he, y, b), a, b};
}

/// f of a and b broadcast against each other (sizes 1 or equal per dimension).
template <typename F>
DoubleTensor broadcast(const DoubleTensor& a, const DoubleTensor& b, F f)
{
  std::vector<int> dims = a.getShape();
  for (size_t d = 0; d < dims.size(); ++d)
    dims[d] = std::max(dims[d], b.getDimSize(static_cast<int>(d)));
  auto at = [](const DoubleTensor& t, std::vector<int> idx) {
    for (size_t d = 0; d < idx.size(); ++d)
      if (t.getDimSize(static_cast<int>(d)) == 1)
        idx[d] = 0;
    return qvtest::valueAt(t, idx);
  };
  return qvtest::tensorOf(dims, [&](const std::vector<int>& idx) {
    return f(at(a, idx), at(b, idx));
  });
}

enum Kind
{
  ADD,
  SUB,
  SUB_FROM,
  MUL
};

/// An element-wise member called on x with argument y; returns the tensor
/// holding the result. performerIsY: y carries the operation out (its
/// placement leads), as in x.addTo(y).
struct Member
{
  std::string name;
  Kind kind;
  bool performerIsY;
  std::function<CTileTensor(Operands&)> call;
};

std::vector<Member> elementWiseMembers()
{
  using O = Operands;
  return {
      {"add", ADD, false, [](O& o) { o.cx.add(o.cy); return o.cx; }},
      {"addRaw", ADD, false, [](O& o) { o.cx.addRaw(o.cy); return o.cx; }},
      {"sub", SUB, false, [](O& o) { o.cx.sub(o.cy); return o.cx; }},
      {"subRaw", SUB, false, [](O& o) { o.cx.subRaw(o.cy); return o.cx; }},
      {"multiply", MUL, false, [](O& o) { o.cx.multiply(o.cy); return o.cx; }},
      {"multiplyRaw", MUL, false, [](O& o) { o.cx.multiplyRaw(o.cy); return o.cx; }},
      {"addPlain", ADD, false, [](O& o) { o.cx.addPlain(o.py); return o.cx; }},
      {"addPlainRaw", ADD, false, [](O& o) { o.cx.addPlainRaw(o.py); return o.cx; }},
      {"subPlain", SUB, false, [](O& o) { o.cx.subPlain(o.py); return o.cx; }},
      {"subPlainRaw", SUB, false, [](O& o) { o.cx.subPlainRaw(o.py); return o.cx; }},
      {"multiplyPlain", MUL, false, [](O& o) { o.cx.multiplyPlain(o.py); return o.cx; }},
      {"multiplyPlainRaw", MUL, false, [](O& o) { o.cx.multiplyPlainRaw(o.py); return o.cx; }},
      {"getAdd", ADD, false, [](O& o) { return o.cx.getAdd(o.cy); }},
      {"getAddRaw", ADD, false, [](O& o) { return o.cx.getAddRaw(o.cy); }},
      {"getSub", SUB, false, [](O& o) { return o.cx.getSub(o.cy); }},
      {"getSubRaw", SUB, false, [](O& o) { return o.cx.getSubRaw(o.cy); }},
      {"getMultiply", MUL, false, [](O& o) { return o.cx.getMultiply(o.cy); }},
      {"getMultiplyRaw", MUL, false, [](O& o) { return o.cx.getMultiplyRaw(o.cy); }},
      {"getAddPlain", ADD, false, [](O& o) { return o.cx.getAddPlain(o.py); }},
      {"getAddPlainRaw", ADD, false, [](O& o) { return o.cx.getAddPlainRaw(o.py); }},
      {"getSubPlain", SUB, false, [](O& o) { return o.cx.getSubPlain(o.py); }},
      {"getSubPlainRaw", SUB, false, [](O& o) { return o.cx.getSubPlainRaw(o.py); }},
      {"getMultiplyPlain", MUL, false, [](O& o) { return o.cx.getMultiplyPlain(o.py); }},
      {"getMultiplyPlainRaw", MUL, false, [](O& o) { return o.cx.getMultiplyPlainRaw(o.py); }},
      {"addTo", ADD, true, [](O& o) { o.cx.addTo(o.cy); return o.cy; }},
      {"addToRaw", ADD, true, [](O& o) { o.cx.addToRaw(o.cy); return o.cy; }},
      {"subFrom", SUB_FROM, true, [](O& o) { o.cx.subFrom(o.cy); return o.cy; }},
      {"subFromRaw", SUB_FROM, true, [](O& o) { o.cx.subFromRaw(o.cy); return o.cy; }},
      {"multiplyTo", MUL, true, [](O& o) { o.cx.multiplyTo(o.cy); return o.cy; }},
      {"multiplyToRaw", MUL, true, [](O& o) { o.cx.multiplyToRaw(o.cy); return o.cy; }},
      {"plain addTo", ADD, true, [](O& o) { o.px.addTo(o.cy); return o.cy; }},
      {"plain subFrom", SUB_FROM, true, [](O& o) { o.px.subFrom(o.cy); return o.cy; }},
      {"plain multiplyToRaw", MUL, true, [](O& o) { o.px.multiplyToRaw(o.cy); return o.cy; }},
      {"plain getAdd", ADD, true, [](O& o) { return o.px.getAdd(o.cy); }},
      {"plain getMultiply", MUL, true, [](O& o) { return o.px.getMultiply(o.cy); }},
  };
}

/// Products of x and y summed over a dimension; each returns the tensor holding the sum.
std::vector<std::pair<std::string, std::function<CTileTensor(Operands&, int)>>> productSums()
{
  using O = Operands;
  return {
      {"multiplyAndSum", [](O& o, int d) { o.cx.multiplyAndSum(o.cy, d); return o.cx; }},
      {"multiplyPlainAndSum", [](O& o, int d) { o.cx.multiplyPlainAndSum(o.py, d); return o.cx; }},
      {"getMultiplyAndSum", [](O& o, int d) { return o.cx.getMultiplyAndSum(o.cy, d); }},
      {"getMultiplyPlainAndSum", [](O& o, int d) { return o.cx.getMultiplyPlainAndSum(o.py, d); }},
      {"getMatrixMultiplication",
       [](O& o, int d) { return o.cx.getMatrixMultiplication(o.cy, d); }},
      {"getMatrixMultiplication of a plaintext",
       [](O& o, int d) { return o.cx.getMatrixMultiplication(o.py, d); }},
      {"multiplyAndSumTo", [](O& o, int d) { o.cx.multiplyAndSumTo(o.cy, d); return o.cy; }},
      {"plain multiplyAndSumTo", [](O& o, int d) { o.px.multiplyAndSumTo(o.cy, d); return o.cy; }},
  };
}

} // namespace

class SpreadSizeOneDimensions : public ::testing::Test
{
protected:
  std::shared_ptr<HeContext> he = qvtest::createMockup(4, 5);
};

TEST_F(SpreadSizeOneDimensions, ElementWiseOperationsComputeOrRefuseAlikeInBothOrders)
{
  for (const Pair& pair : pairs())
    for (int order = 0; order < 2; ++order) {
      const TTShape& x = order == 0 ? pair.x : pair.y;
      const TTShape& y = order == 0 ? pair.y : pair.x;
      for (const Member& member : elementWiseMembers()) {
        SCOPED_TRACE(x.toString() + " " + member.name + " " + y.toString());
        Operands o = operandsOf(*he, x, y);
        if (member.kind != MUL && !pair.additiveReason.empty()) {
          const std::string before = o.saved();
          const auto refusal = errorAndReport([&] { member.call(o); });
          EXPECT_EQ(refusal.first, "Attempting action with an incompatible shape: " +
                                       y.toString() + ". Dimension 0 of the result cannot be "
                                       "formed from " + x.getDim(0).toString() + " and " +
                                       y.getDim(0).toString() + ": " + pair.additiveReason);
          EXPECT_NE(refusal.second.find("\nIn this shape: " + x.toString() + "\n"),
                    std::string::npos)
              << refusal.second;
          EXPECT_EQ(o.saved(), before) << "nothing changes";
          continue;
        }
        CTileTensor res(*he);
        try {
          res = member.call(o);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "refused: " << e.what();
          continue;
        }
        const DoubleTensor expected =
            member.kind == ADD        ? broadcast(o.a, o.b, std::plus<double>())
            : member.kind == SUB      ? broadcast(o.a, o.b, std::minus<double>())
            : member.kind == SUB_FROM ? broadcast(o.b, o.a, std::minus<double>())
                                      : broadcast(o.a, o.b, std::multiplies<double>());
        EXPECT_LT(maxDiff(decrypted(res), expected), 1e-12);
        // The unused tiles hold zeros, as the result's shape says.
        EXPECT_LT(res.assertIntegrity(1e-9), 1e-9);
        const bool performerHasShapeX = (order == 0) != member.performerIsY;
        if (member.kind == MUL) {
          EXPECT_EQ(res.getShape().getDim(0).toString(),
                    performerHasShapeX ? pair.productDimX : pair.productDimY);
        }
      }
    }
}

TEST_F(SpreadSizeOneDimensions, ProductSumsComputeAlikeInBothOrders)
{
  for (const Pair& pair : pairs())
    for (int order = 0; order < 2; ++order) {
      const TTShape& x = order == 0 ? pair.x : pair.y;
      const TTShape& y = order == 0 ? pair.y : pair.x;
      for (int sumDim = 0; sumDim < 2; ++sumDim)
        for (const auto& member : productSums()) {
          SCOPED_TRACE(x.toString() + " " + member.first + " " + y.toString() + " over " +
                       std::to_string(sumDim));
          Operands o = operandsOf(*he, x, y);
          CTileTensor res(*he);
          try {
            res = member.second(o, sumDim);
          } catch (const std::exception& e) {
            ADD_FAILURE() << "refused: " << e.what();
            continue;
          }
          const DoubleTensor product = broadcast(o.a, o.b, std::multiplies<double>());
          EXPECT_LT(maxDiff(decrypted(res), qvtest::sumOverAxis(product, sumDim)), 1e-12);
          EXPECT_LT(res.assertIntegrity(1e-9), 1e-9);
        }
    }
}

TEST_F(SpreadSizeOneDimensions, IncompatiblePairsAreRefusedInBothOrders)
{
  // Neither holds a single value over its whole tile, and they are spread
  // over different numbers of tiles.
  const std::vector<std::vector<TTShape>> incompatible = {
      {shapeOf({first(2), TTDim(4, 4)}), shapeOf({first(2, 3), TTDim(4, 4)})},
      {shapeOf({qvtest::interleavedDim(1, 4, 2), TTDim(3, 1)}),
       shapeOf({qvtest::interleavedDim(1, 4), TTDim(3, 1)})},
  };
  std::vector<std::pair<std::string, std::function<void(Operands&)>>> calls;
  for (const Member& member : elementWiseMembers())
    calls.push_back({member.name, [member](Operands& o) { member.call(o); }});
  for (const auto& member : productSums())
    calls.push_back({member.first, [member](Operands& o) { member.second(o, 0); }});
  for (const std::vector<TTShape>& shapes : incompatible)
    for (int order = 0; order < 2; ++order) {
      const TTShape& x = shapes[order];
      const TTShape& y = shapes[1 - order];
      for (const auto& call : calls) {
        SCOPED_TRACE(x.toString() + " " + call.first + " " + y.toString());
        Operands o = operandsOf(*he, x, y);
        const std::string before = o.saved();
        const auto refusal = errorAndReport([&] { call.second(o); });
        EXPECT_EQ(refusal.first, "Attempting action with an incompatible shape: " + y.toString());
        EXPECT_NE(refusal.second.find("\nIn this shape: " + x.toString() + "\n"),
                  std::string::npos);
        EXPECT_EQ(o.saved(), before) << "nothing changes";
      }
    }
}
