/*
 * Holds a dense tensor of doubles by constructing a DoubleTensorImpl with placement new inside the
 * fixed inline buffer implStorage, and forwards nearly every query to it. The flat storage order
 * puts the first index fastest, as atIndices shows. init and getVals translate between that order
 * and the other order by pairing two TensorIterators, one set as the other's target. Printing
 * helpers format vectors, shapes and 2-D views. save writes the order, each dimension and then the
 * raw doubles, and load reads them back in that order, validating the shape and reading values in
 * blocks.
 */
#include "math/DoubleTensor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/DoubleTensorImpl.h"
#include "math/MathUtils.h"
#include "math/TensorIterator.h"

namespace quorvane {

namespace {

// Values are read in blocks so that a corrupt count cannot allocate more than the stream holds.
constexpr int LOAD_BLOCK = 1 << 16;

// Prints the elements up to headEnd and from tailStart on, with " ... " between them when
// printedElements reports a gap. The indexed form tags each value with its index; the plain form
// wraps the list in brackets.
template <typename T>
void printList(std::ostream& out, const std::vector<T>& v, bool indexed)
{
  const int64_t count = static_cast<int64_t>(v.size());
  const PrintedElements shown = PrintUtils::printedElements(count);
  if (!indexed)
    out << "[";
  for (int64_t i = 0; i < shown.headEnd; ++i) {
    if (i > 0)
      out << (indexed ? " " : ",");
    if (indexed)
      out << " [" << i << "]=";
    out << v[i];
  }
  if (shown.hasGap())
    out << " ... ";
  for (int64_t i = shown.tailStart; i < count; ++i) {
    if (i > 0)
      out << " ";
    if (indexed)
      out << " [" << i << "]=";
    out << v[i];
  }
  if (!indexed)
    out << "]";
}

// Checks a shape read from a stream before anything is allocated for it;
// returns its element count.
int checkedLoadedCount(const std::vector<int>& shape)
{
  std::string text;
  for (int n : shape)
    text += (text.empty() ? "[" : ",") + std::to_string(n);
  text += "]";
  // An order-1 shape may have size 0, but in any higher order every dimension must be at least 1.
  // So [0] gives a count of 0, while [2,0] throws.
  const int minSize = shape.size() == 1 ? 0 : 1;
  long long count = 1;
  for (int n : shape) {
    if (n < minSize)
      throw std::runtime_error("Invalid double tensor shape in stream: " + text);
    count *= n;
    // The product is checked after every factor, so it never exceeds INT_MAX times one int and
    // cannot overflow a long long.
    if (count > INT_MAX)
      throw std::runtime_error("Invalid double tensor shape in stream: " + text +
                               " has more elements than an int can count");
  }
  return static_cast<int>(count);
}

} // namespace

// The inline buffer must fit the impl's size and alignment, or the placement new in the
// constructors would be invalid.
static_assert(sizeof(DoubleTensorImpl) <= 128 && alignof(DoubleTensorImpl) <= alignof(std::max_align_t),
              "DoubleTensor's storage cannot hold a DoubleTensorImpl");

DoubleTensorImpl& DoubleTensor::getImpl()
{
  // std::launder is needed because the impl object was created by placement new inside a byte
  // buffer.
  return *std::launder(reinterpret_cast<DoubleTensorImpl*>(implStorage));
}

const DoubleTensorImpl& DoubleTensor::getImpl() const
{
  return *std::launder(reinterpret_cast<const DoubleTensorImpl*>(implStorage));
}

DoubleTensor::DoubleTensor()
{
  // Each constructor starts the impl's lifetime in implStorage. The destructor below ends it
  // explicitly.
  new (implStorage) DoubleTensorImpl();
}

DoubleTensor::DoubleTensor(const std::vector<int>& shape)
{
  new (implStorage) DoubleTensorImpl(shape);
}

DoubleTensor::DoubleTensor(const DoubleTensor& other)
{
  new (implStorage) DoubleTensorImpl(other.getImpl());
}

DoubleTensor::DoubleTensor(DoubleTensor&& other) noexcept
{
  new (implStorage) DoubleTensorImpl(std::move(other.getImpl()));
}

DoubleTensor& DoubleTensor::operator=(const DoubleTensor& other)
{
  // Both assignments act on an impl that is already alive, so they use the impl's own assignment
  // and construct nothing new.
  getImpl() = other.getImpl();
  return *this;
}

DoubleTensor& DoubleTensor::operator=(DoubleTensor&& other) noexcept
{
  getImpl() = std::move(other.getImpl());
  return *this;
}

DoubleTensor::~DoubleTensor()
{
  getImpl().~DoubleTensorImpl();
}

int DoubleTensor::getOrder() const
{
  return getImpl().getOrder();
}

int DoubleTensor::size() const
{
  return getImpl().size();
}

int DoubleTensor::getDimSize(int dim) const
{
  return getImpl().getDimSize(dim);
}

std::vector<int> DoubleTensor::getShape() const
{
  return getImpl().getShape();
}

double& DoubleTensor::at(int i)
{
  return getImpl().at(i);
}

const double& DoubleTensor::at(int i) const
{
  return getImpl().at(i);
}

double& DoubleTensor::atIndices(const int* indices, int count)
{
  DoubleTensorImpl& impl = getImpl();
  // An order-1 tensor reads only indices[0].
  if (impl.isOrder1Tensor())
    return impl.at(indices[0]);
  // The first index has stride 1 and each later stride is the product of the earlier dimension
  // sizes. For shape [3,4] and indices (2,1), flat = 2 + 1*3 = 5.
  size_t flat = 0;
  size_t stride = 1;
  for (int k = 0; k < count; ++k) {
    flat += static_cast<size_t>(indices[k]) * stride;
    stride *= static_cast<size_t>(impl.getDimSize(k));
  }
  return impl.data()[flat];
}

double* DoubleTensor::data()
{
  return getImpl().data();
}

const double* DoubleTensor::data() const
{
  return getImpl().data();
}

void DoubleTensor::reshape(const std::vector<int>& shape, bool allowResize)
{
  getImpl().reshape(shape, allowResize);
}

void DoubleTensor::fill(double value)
{
  getImpl().fill(value);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void DoubleTensor::init(const std::vector<double>& vals, bool storageOrder)
{
  QV_ASSERT(size() == vals.size());
#pragma GCC diagnostic pop
  double* values = data();
  // When vals is already in storage order it is copied straight in.
  if (storageOrder) {
    std::copy(vals.begin(), vals.end(), values);
    return;
  }
  // An empty vals returns before any iterator is built.
  if (vals.empty())
    return;
  const std::vector<int> shape = getShape();
  // rowMajor walks vals in its given order, and columnMajor, as its target, tracks the same
  // element's position in storage, where the value is written.
  TensorIterator rowMajor(shape, false);
  TensorIterator columnMajor(shape, true);
  rowMajor.setTarget(&columnMajor);
  do {
    values[columnMajor.getPos()] = vals[rowMajor.getPos()];
  } while (rowMajor.next());
}

void DoubleTensor::init(const std::vector<int>& shape, const std::vector<double>& vals,
                        bool storageOrder)
{
  // Every element is overwritten, so a fresh tensor of the shape gives the
  // same result as reshaping this one, and a failure leaves this unchanged.
  DoubleTensor fresh;
  // The fresh tensor may resize to any shape. It is moved into this only after init succeeds.
  fresh.reshape(shape, true);
  fresh.init(vals, storageOrder);
  *this = std::move(fresh);
}

void DoubleTensor::init(const std::vector<int>& shape, double value)
{
  // Resizing is allowed, then every element is set to value.
  reshape(shape, true);
  fill(value);
}

std::vector<double> DoubleTensor::getVals(bool storageOrder) const
{
  const double* values = data();
  std::vector<double> res(size());
  // The empty case also takes the plain copy, so the iterators are never built over size 0.
  if (storageOrder || res.empty()) {
    std::copy(values, values + res.size(), res.begin());
    return res;
  }
  const std::vector<int> shape = getShape();
  TensorIterator columnMajor(shape, true);
  TensorIterator rowMajor(shape, false);
  columnMajor.setTarget(&rowMajor);
  do {
    res[rowMajor.getPos()] = values[columnMajor.getPos()];
  } while (columnMajor.next());
  return res;
}

std::string DoubleTensor::getShapeAsString() const
{
  return shapeToString(getShape(), -1);
}

void DoubleTensor::addScalar(double x)
{
  double* values = data();
  const int n = size();
  for (int i = 0; i < n; ++i)
    values[i] += x;
}

double DoubleTensor::assertEquals(const DoubleTensor& other, const std::string& title, double eps,
                                  bool relative) const
{
  // Shapes must match in every dimension, since -1 ignores none, before any value is compared.
  assertShapeEquals(other, title, -1);
  const double* mine = data();
  const double* theirs = other.data();
  const int n = size();
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double d = std::fabs(mine[i] - theirs[i]);
    // A negative eps disables the per-element checks, but the mean squared difference is still
    // accumulated. A NaN difference fails whenever checks are on.
    if (eps >= 0) {
      const bool failed = std::isnan(d) || (relative ? !MathUtils::isEqual(mine[i], theirs[i], eps)
                                                     : d > eps);
      if (failed) {
        std::cout << "Error in checking diff:" << std::endl;
        std::cout << title << ", at index " << i << ", this value: " << mine[i]
                  << ", other value: " << theirs[i] << ", diff: " << d << ", epsilon: " << eps
                  << std::endl;
        throw std::runtime_error("Assert Equals Failed");
      }
    }
    sum += d * d;
  }
  // The result is the mean of the squared absolute differences.
  return sum / n;
}

void DoubleTensor::assertShapeEquals(const DoubleTensor& other, const std::string& title,
                                     int ignoreDim) const
{
  std::string detail;
  const int order = getOrder();
  // An order mismatch is reported first; otherwise the first dimension whose sizes differ is
  // reported.
  if (order != other.getOrder()) {
    detail = "Orders mismatch: " + std::to_string(order) + " vs " +
             std::to_string(other.getOrder());
  } else {
    for (int d = 0; d < order; ++d) {
      if (d != ignoreDim && getDimSize(d) != other.getDimSize(d)) {
        detail = "Dimension " + std::to_string(d) + " size mismatch";
        break;
      }
    }
  }
  if (detail.empty())
    return;
  throw std::invalid_argument((title.empty() ? "" : title + ": ") + "Tensors shape mismatch: " +
                              getShapeAsString() + " vs " + other.getShapeAsString() + ": " +
                              detail);
}

void DoubleTensor::debugPrint(const std::string& title, Verbosity verbosity,
                              std::ostream& out) const
{
  if (!title.empty())
    out << title << ":" << std::endl;
  out << "Tensor" << intVectorToString(getShape(), false) << std::endl;
  // Values are printed only when verbosity is not NONE and the order is positive.
  if (verbosity != VERBOSITY_NONE && getOrder() > 0)
    out << getImpl() << std::endl;
}

void DoubleTensor::print2dTensor(std::ostream& out, bool withHeader) const
{
  if (getOrder() != 2)
    throw std::invalid_argument("Expecting a 2 dimensional tensor as input");
  if (withHeader)
    out << "Tensor" << intVectorToString(getShape(), false) << std::endl;
  const DoubleTensorImpl& impl = getImpl();
  // Every cell is padded to the width given by the print options.
  const int width = getPrintOptions().printedTableCellWidth();
  const int rows = getDimSize(0);
  const int cols = getDimSize(1);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      out << std::setw(width);
      PrintUtils::printDouble(out, impl.at(i, j));
    }
    out << std::endl;
  }
}

void DoubleTensor::printAs2dArray(std::ostream& out, bool withHeader) const
{
  if (getOrder() == 2) {
    print2dTensor(out, withHeader);
    return;
  }
  // When no pair of dimensions can serve as a table, the tensor falls back to a plain debug print.
  const std::vector<int> dims = get2dArrayDims(getShape());
  if (dims.empty()) {
    debugPrint("", VERBOSITY_REGULAR, out);
    return;
  }
  // A copy is reshaped without resizing; the chosen dimensions' sizes multiply to the full size
  // because every other dimension has size 1. A single chosen dimension prints as one row.
  DoubleTensor table(*this);
  if (dims.size() == 1)
    table.reshape({1, getDimSize(dims[0])}, false);
  else
    table.reshape({getDimSize(dims[0]), getDimSize(dims[1])}, false);
  table.print2dTensor(out, withHeader);
}

std::streamoff DoubleTensor::save(std::ostream& out) const
{
  const std::vector<int> shape = getShape();
  // An empty tensor (order 0) and one of more dimensions than load reads are
  // refused before anything is written.
  BinIoUtils::checkRecordField(
      "DoubleTensor", {"order", 1, static_cast<int32_t>(BinIoUtils::MAX_ELEMENT_COUNT)},
      static_cast<int64_t>(shape.size()));
  // The number of bytes written is returned, measured from the stream position at the start.
  const std::streampos start = out.tellp();
  BinIoUtils::writeInt32Size(out, shape.size(), "a tensor of order");
  for (int n : shape)
    BinIoUtils::writeInt32(out, n);
  // The values go out in storage order, size() times sizeof(double) bytes.
  BinIoUtils::writeBytes(out, reinterpret_cast<const char*>(data()),
                         static_cast<size_t>(size()) * sizeof(double));
  return out.tellp() - start;
}

std::streamoff DoubleTensor::load(std::istream& in)
{
  const std::streampos start = in.tellg();
  // The order is range-checked as it is read, and the assert below then requires it to be nonzero.
  const int32_t order = BinIoUtils::readInt32Checked(
      in, 0, static_cast<int32_t>(BinIoUtils::MAX_ELEMENT_COUNT));
  std::vector<int> shape(order);
  for (int& n : shape)
    n = BinIoUtils::readInt32(in);
  QV_ASSERT(shape.size() > 0);
  const int count = checkedLoadedCount(shape);
  std::vector<double> values;
  // The vector grows by at most LOAD_BLOCK values per read, so a truncated stream fails in
  // readBytes before the full claimed count is allocated. A count of 200000 is read as 65536,
  // 65536, 65536 and 3392.
  for (int done = 0; done < count;) {
    const int block = std::min(LOAD_BLOCK, count - done);
    values.resize(static_cast<size_t>(done + block));
    BinIoUtils::readBytes(in, reinterpret_cast<char*>(values.data() + done),
                          static_cast<size_t>(block) * sizeof(double), "double tensor values");
    done += block;
  }
  // The loaded tensor replaces this only after every read has succeeded, so a failure leaves this
  // unchanged.
  DoubleTensor loaded(shape);
  std::copy(values.begin(), values.end(), loaded.data());
  *this = std::move(loaded);
  return in.tellg() - start;
}

std::string shapeToString(const std::vector<int>& shape, int anyValue)
{
  std::string res = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0)
      res += ",";
    // Entries equal to anyValue print as "any". getShapeAsString passes -1 as anyValue.
    res += shape[i] == anyValue ? "any" : std::to_string(shape[i]);
  }
  return res + "]";
}

void printIntVector(std::ostream& out, const std::vector<int>& v, bool indexed)
{
  printList(out, v, indexed);
}

void printDoubleVector(std::ostream& out, const std::vector<double>& v, bool indexed)
{
  printList(out, v, indexed);
}

std::string intVectorToString(const std::vector<int>& v, bool indexed)
{
  std::ostringstream out;
  printIntVector(out, v, indexed);
  return out.str();
}

std::vector<int> getNonTrivialDims(const std::vector<int>& shape)
{
  std::vector<int> res;
  // Collects the indices of dimensions whose size is greater than 1.
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] > 1)
      res.push_back(static_cast<int>(i));
  return res;
}

std::vector<int> get2dArrayDims(const std::vector<int>& shape)
{
  const int n = static_cast<int>(shape.size());
  if (n == 0)
    throw std::invalid_argument("internal error: can't compute 2d array dims for empty shape");
  if (n == 1)
    return {0};
  if (n == 2)
    return {0, 1};
  // With three or more dims, exactly two non-trivial dims are used as the table's axes. With none,
  // the last two dims are used. A single non-trivial dim is paired with the last dim, so [1,5,1,1]
  // gives {1,3}, and [1,1,5] gives {1,2}. More than two non-trivial dims give an empty result.
  const std::vector<int> nonTrivial = getNonTrivialDims(shape);
  if (nonTrivial.size() == 2)
    return nonTrivial;
  if (nonTrivial.empty())
    return {n - 2, n - 1};
  if (nonTrivial.size() == 1)
    return nonTrivial[0] == n - 1 ? std::vector<int>{n - 2, n - 1}
                                  : std::vector<int>{nonTrivial[0], n - 1};
  return {};
}

} // namespace quorvane
