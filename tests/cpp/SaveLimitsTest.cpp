// Saves refuse, before they write anything, a count that their load refuses.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemoryStorage.h"
#include "TestUtils.h"
#include "TileTensorTestUtils.h"
#include "hebase/BootstrapConfig.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PTile.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "hebase/impl/ProtocolMessage.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/aes/AesKey.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesElement.h"

using namespace quorvane;
using qvtest::expectThrowWithMessage;

namespace {

// Held as an int so that `MAX + above`, with the bool promoted to 0 or 1, gives the count at the
// maximum or one past it. The refusal texts below expect these to be 100000 and 100001.
constexpr int MAX = static_cast<int>(BinIoUtils::MAX_ELEMENT_COUNT);

/// An object to save: at a maximum that its load accepts, or one past it.
struct Subject
{
  /// Saves the object into the stream.
  std::function<void(std::ostream&)> save;
  /// Loads saved bytes into a new object; throws when the load refuses them.
  std::function<void(const std::string&)> load;
  /// Saves the object into a file, when it can be saved to one.
  std::function<void(const std::string&)> saveToFile;
  /// The object, when it is a Saveable (saved to storages too).
  std::shared_ptr<const Saveable> saveable;
};

// One row of the parameterized table: a name, a factory that builds the subject on either side of
// the limit, and the exact message that the refusal must carry.
struct LimitCase
{
  // Also used as the generated test name, so gtest requires it to hold only letters, digits and
  // underscores.
  std::string name;
  /// The subject at the maximum (false) or one past it (true).
  std::function<Subject(bool above)> make;
  /// The refusal of the subject past the maximum.
  std::string refusal;
};

// gtest finds this through argument-dependent lookup. It prints a parameter by its name instead of
// dumping its bytes in failure messages.
void PrintTo(const LimitCase& limitCase, std::ostream* out)
{
  *out << limitCase.name;
}

// Any exception that the load throws reaches the caller. That is how `EXPECT_NO_THROW` in the
// tests sees a refused load.
template <typename T>
void loadFrom(const std::string& bytes, T& target)
{
  std::istringstream in(bytes);
  target.load(in);
}

// Each lambda holds its own copy of the shared pointer, so the object lives as long as the
// subject. `fresh` is called once per load, so every load goes into a new object. When `fresh` is
// empty, the subject may only be used on the refusal path, which never calls `load`.
template <typename T>
Subject saveableSubject(std::shared_ptr<T> obj, std::function<std::shared_ptr<T>()> fresh)
{
  return {[obj](std::ostream& out) { obj->save(out); },
          [fresh](const std::string& bytes) { loadFrom(bytes, *fresh()); },
          [obj](const std::string& path) { obj->saveToFile(path); }, obj};
}

// The record is copied into the save lambda. The load default-constructs a `T`, so `T` must be
// default-constructible. With no file saver and no saveable, only the stream path of the refusal
// check runs for records.
template <typename T>
Subject recordSubject(const T& record)
{
  return {[record](std::ostream& out) { record.save(out); },
          [](const std::string& bytes) {
            T loaded;
            loadFrom(bytes, loaded);
          },
          nullptr, nullptr};
}

/// Mockup contexts by slot count, made once.
const HeContext& mockup(int slots, int depth = 2)
{
  // Static, so each (slots, depth) mockup is built at most once across all tests. References
  // handed out stay valid because map nodes never move and entries are never erased.
  static std::map<std::pair<int, int>, std::shared_ptr<HeContext>> contexts;
  // On first lookup, `operator[]` inserts a null pointer, which the check below then fills.
  auto& he = contexts[{slots, depth}];
  if (!he)
    he = qvtest::createMockup(slots, depth);
  return *he;
}

/// A tensor of the given number of tiles of 2 slots each.
std::shared_ptr<CTileTensor> tensorOfTiles(int tiles)
{
  // Tiles of shape {2, 1} over a tensor of 2*tiles rows give one tile per pair of rows. For
  // example, tiles = 100001 gives 200002 rows, which is 100001 tiles.
  return std::make_shared<CTileTensor>(
      qvtest::encrypted(mockup(2), TTShape({2, 1}), DoubleTensor({2 * tiles, 1})));
}

/// A tensor of one tile over a context of the slot count (a power of 2).
std::shared_ptr<CTileTensor> tensorOfSlots(int slots)
{
  // The single tile carries as many values as the context has slots. So 65536 stays under the
  // maximum and 131072 goes past it.
  return std::make_shared<CTileTensor>(
      qvtest::encrypted(mockup(slots), TTShape({slots}), DoubleTensor({1})));
}

/// A debug context over two mockups of the slot count, made once.
const HeContext& debugMockup(int slots)
{
  // Holds both inner contexts next to the debug context, so the contexts that it was built over
  // stay alive as long as it does.
  struct Debug
  {
    std::shared_ptr<HeContext> h1, h2;
    std::shared_ptr<DebugContext> he;
  };
  static std::map<int, Debug> contexts;
  Debug& debug = contexts[slots];
  // A null `he` marks the first request for this slot count. Later calls reuse all three contexts.
  if (!debug.he) {
    debug.h1 = qvtest::createMockup(slots, 2);
    debug.h2 = qvtest::createMockup(slots, 2);
    debug.he = std::make_shared<DebugContext>(*debug.h1, *debug.h2, 1e-05, false);
  }
  return *debug.he;
}

/// A protocol message of a 2-slot mockup whose metadata set sets.
std::shared_ptr<ProtocolMessage> messageWith(
    const std::function<void(AbstractProtocolMessage&)>& set)
{
  // The message is built on a 2-slot mockup. `set` adjusts its metadata through the implementation
  // before the message is returned.
  auto message = std::make_shared<ProtocolMessage>(mockup(2));
  set(*message->getImpl());
  return message;
}

/// A saveable of any class name, with an empty body.
class Named : public Saveable
{
public:
  // Save and load have empty bodies, so the class name is the only thing about this object that a
  // save could refuse.
  explicit Named(std::string name) : name(std::move(name)) {}
  int32_t getContextId() const override { return 0; }
  void saveImpl(std::ostream&) const override {}
  void loadImpl(std::istream&) override {}
  std::string getClassName() const override { return name; }

private:
  std::string name;
};

/// A mockup context whose library name makes its registry key keyLength characters.
class LongKeyMockup : public MockupContext
{
public:
  // `getLibraryName` subtracts 1 plus the scheme name's length from `keyLength`. So `keyLength`
  // must exceed that sum, or the size_t subtraction wraps around.
  explicit LongKeyMockup(size_t keyLength) : keyLength(keyLength) {}
  std::string getLibraryName() const override
  {
    // The key is the library name, "_" and the scheme name.
    return std::string(keyLength - 1 - getSchemeName().size(), 'L');
  }

private:
  size_t keyLength;
};

// Builds every row. `make(false)` gives a subject that must save and load back, and `make(true)`
// gives one whose save must be refused with `refusal`.
std::vector<LimitCase> limitCases()
{
  const std::string maxText = std::to_string(MAX);
  return {
      {"TilesOfACTileTensor",
       [](bool above) {
         // MAX + above tiles of 2 slots each. The `fresh` lambda makes an empty tensor on the same
         // context for the load.
         return saveableSubject<CTileTensor>(tensorOfTiles(MAX + above), [] {
           return std::make_shared<CTileTensor>(mockup(2));
         });
       },
       "Cannot save CTileTensor: 100001 tiles exceed the maximum of 100000"},
      {"TilesOfAPTileTensor",
       [](bool above) {
         auto tensor = std::make_shared<PTileTensor>(mockup(2));
         // Same shape and row count as `tensorOfTiles`, so the plaintext tensor holds MAX + above
         // tiles.
         TTEncoder(mockup(2)).encode(*tensor, TTShape({2, 1}), DoubleTensor({2 * (MAX + above), 1}));
         return saveableSubject<PTileTensor>(
             tensor, [] { return std::make_shared<PTileTensor>(mockup(2)); });
       },
       "Cannot save PTileTensor: 100001 tiles exceed the maximum of 100000"},
      {"ValuesOfAMockupCiphertext",
       [](bool above) {
         // The context has MAX + above slots. The refusal counts the tile's values by slots,
         // 100001, even though only one value is encoded.
         const HeContext& he = mockup(MAX + above);
         auto tile = std::make_shared<CTile>(he);
         Encoder(he).encodeEncrypt(*tile, std::vector<double>{1.0});
         // `he` refers into the static map of `mockup`, which outlives the subject and its load
         // lambda.
         return saveableSubject<CTile>(tile, [&he] { return std::make_shared<CTile>(he); });
       },
       "Cannot save a mockup ciphertext: 100001 values exceed the maximum of 100000"},
      {"ValuesOfAMockupPlaintext",
       [](bool above) {
         const HeContext& he = mockup(MAX + above);
         auto tile = std::make_shared<PTile>(he);
         Encoder(he).encode(*tile, std::vector<double>{1.0});
         return saveableSubject<PTile>(tile, [&he] { return std::make_shared<PTile>(he); });
       },
       "Cannot save a mockup plaintext: 100001 values exceed the maximum of 100000"},
      {"TileOfATensor",
       [](bool above) {
         // 65536 is the power of two below the maximum and 131072 the one above it, so the case at
         // the maximum is not exactly at MAX. The same pair is used in the rows below.
         const int slots = above ? 131072 : 65536;
         return saveableSubject<CTileTensor>(tensorOfSlots(slots), [slots] {
           return std::make_shared<CTileTensor>(mockup(slots));
         });
       },
       "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000"},
      {"ItemsOfABatch",
       [](bool above) {
         // Every slot of the batch holds the same shared empty tensor. Only the item count varies
         // with `above`.
         auto batch = std::make_shared<EncryptedBatch>(mockup(2));
         // Unpacked tensors: the smallest items there are.
         auto item = std::make_shared<CTileTensor>(mockup(2));
         // Adds the item MAX + above times, giving 100000 or 100001 items.
         for (int i = 0; i < MAX + above; ++i)
           batch->addItem(item);
         return saveableSubject<EncryptedBatch>(
             batch, [] { return std::make_shared<EncryptedBatch>(mockup(2)); });
       },
       "Cannot save EncryptedBatch: 100001 items exceed the maximum of 100000"},
      {"TileOfAnItemOfADataSet",
       [](bool above) {
         const int slots = above ? 131072 : 65536;
         // The large tile sits inside a tensor, inside a batch, inside a data set. The expected
         // refusal is the innermost ciphertext's, so the save reaches down through every level.
         EncryptedBatch batch(mockup(slots));
         batch.addItem(tensorOfSlots(slots));
         auto data = std::make_shared<EncryptedData>(mockup(slots));
         data->addBatch(batch);
         return saveableSubject<EncryptedData>(
             data, [slots] { return std::make_shared<EncryptedData>(mockup(slots)); });
       },
       "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000"},
      {"PayloadOfAProtocolMessage",
       [](bool above) {
         const int slots = above ? 131072 : 65536;
         auto message = std::make_shared<ProtocolMessage>(mockup(slots));
         // The message's payload is the one-tile tensor, so the refusal is again the tile's value
         // count.
         message->getImpl()->setCTileTensor(tensorOfSlots(slots));
         return saveableSubject<ProtocolMessage>(
             message, [slots] { return std::make_shared<ProtocolMessage>(mockup(slots)); });
       },
       "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000"},
      {"TilesOfALazyPTileTensor",
       [](bool above) {
         auto tensor = std::make_shared<PTileTensor>(mockup(2));
         // Lazy encoding must be refused at the same tile count as eager encoding in the row
         // above.
         TTEncoder(mockup(2), LAZY_ENCODING)
             .encode(*tensor, TTShape({2, 1}), DoubleTensor({2 * (MAX + above), 1}));
         return saveableSubject<PTileTensor>(
             tensor, [] { return std::make_shared<PTileTensor>(mockup(2)); });
       },
       "Cannot save PTileTensor: 100001 tiles exceed the maximum of 100000"},
      {"TileOfAPTileTensor",
       [](bool above) {
         const int slots = above ? 131072 : 65536;
         auto tensor = std::make_shared<PTileTensor>(mockup(slots));
         TTEncoder(mockup(slots)).encode(*tensor, TTShape({slots}), DoubleTensor({1}));
         return saveableSubject<PTileTensor>(
             tensor, [slots] { return std::make_shared<PTileTensor>(mockup(slots)); });
       },
       "Cannot save a mockup plaintext: 131072 values exceed the maximum of 100000"},
      {"TileOfAnAesElement",
       [](bool above) {
         // One block of one byte: 8 tiles.
         const HeContext& he = mockup(above ? 131072 : 65536);
         // Built by hand rather than through `saveableSubject`, because the load needs the
         // context, the verbosity and the output stream as well.
         auto element = std::make_shared<AesElement>(he, VERBOSITY_NONE, &std::cout);
         element->heEncrypt(std::vector<std::vector<uint8_t>>{{0x5a}}, -1, true);
         return Subject{[element](std::ostream& out) { element->save(out); },
                        [&he](const std::string& bytes) {
                          AesElement loaded(he, VERBOSITY_NONE, &std::cout);
                          loadFrom(bytes, loaded);
                        },
                        nullptr, nullptr};
       },
       "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000"},
      {"DebugCiphertext",
       [](bool above) {
         // A debug context over two mockups. The expected refusal names a mockup ciphertext, so it
         // comes from an inner mockup tile.
         const HeContext& he = debugMockup(above ? 131072 : 65536);
         auto tile = std::make_shared<CTile>(he);
         Encoder(he).encodeEncrypt(*tile, std::vector<double>{1.0});
         return saveableSubject<CTile>(tile, [&he] { return std::make_shared<CTile>(he); });
       },
       "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000"},
      {"DebugPlaintext",
       [](bool above) {
         const HeContext& he = debugMockup(above ? 131072 : 65536);
         auto tile = std::make_shared<PTile>(he);
         Encoder(he).encode(*tile, std::vector<double>{1.0});
         return saveableSubject<PTile>(tile, [&he] { return std::make_shared<PTile>(he); });
       },
       "Cannot save a mockup plaintext: 131072 values exceed the maximum of 100000"},
      {"InnerContextOfADebugContext",
       [](bool above) {
         // Only the second inner context is past the maximum.
         auto h1 = qvtest::createMockup(2, 2);
         // Only `h2` gets the depth MAX_MULTIPLICATION_DEPTH + above. The refusal, 1001 outside
         // [0, 1000], shows that the save checks each inner context.
         auto h2 = qvtest::createMockup(2, HeConfigRequirement::MAX_MULTIPLICATION_DEPTH + above);
         auto he = std::make_shared<DebugContext>(*h1, *h2, 1e-05, false);
         // The lambdas capture `h1` and `h2` along with `he`, so the contexts that `he` was built
         // over live as long as the subject.
         return Subject{[h1, h2, he](std::ostream& out) { he->save(out); },
                        [](const std::string& bytes) {
                          // The load goes into a debug context over two freshly made mockup
                          // contexts.
                          MockupContext m1, m2;
                          DebugContext loaded(m1, m2, 1e-05, false);
                          std::istringstream in(bytes);
                          loaded.load(in);
                        },
                        [h1, h2, he](const std::string& path) { he->saveToFile(path); },
                        nullptr};
       },
       "Cannot save HeConfigRequirement: multiplicationDepth is 1001, expected -1 (not set) or a "
       "value in [0, 1000]"},
      {"DataSetOfAProtocolMessage",
       [](bool above) {
         const int slots = above ? 131072 : 65536;
         EncryptedBatch batch(mockup(slots));
         batch.addItem(tensorOfSlots(slots));
         auto data = std::make_shared<EncryptedData>(mockup(slots));
         data->addBatch(batch);
         auto message = std::make_shared<ProtocolMessage>(mockup(slots));
         message->getImpl()->setEncryptedData(data);
         return saveableSubject<ProtocolMessage>(
             message, [slots] { return std::make_shared<ProtocolMessage>(mockup(slots)); });
       },
       "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000"},
      {"ProtocolTypeOfAProtocolMessage",
       [](bool above) {
         return saveableSubject<ProtocolMessage>(
             messageWith([above](AbstractProtocolMessage& m) {
               // The accepted range is [0, 1], so PROTOCOL_DECRYPT is the last accepted type and
               // adding 1 gives the refused value 2.
               m.setProtocolType(static_cast<ProtocolType>(PROTOCOL_DECRYPT + above));
             }),
             [] { return std::make_shared<ProtocolMessage>(mockup(2)); });
       },
       "Cannot save ProtocolMessage: protocol type is 2, expected a value in [0, 1]"},
      {"DestinationRoleOfAProtocolMessage",
       [](bool above) {
         return saveableSubject<ProtocolMessage>(
             messageWith([above](AbstractProtocolMessage& m) {
               // The accepted range is [0, 4], so MP_PLAINTEXT_AGGREGATOR is the last accepted
               // role and adding 1 gives the refused value 5.
               m.setDestinationRole(static_cast<MultiPartyRole>(MP_PLAINTEXT_AGGREGATOR + above));
             }),
             [] { return std::make_shared<ProtocolMessage>(mockup(2)); });
       },
       "Cannot save ProtocolMessage: destination role is 5, expected a value in [0, 4]"},
      {"DimensionsOfATTShape",
       [](bool above) { return recordSubject(TTShape(std::vector<int>(MAX + above, 1))); },
       "Cannot save TTShape: 100001 dimensions exceed the maximum of 100000"},
      {"OrderOfADoubleTensor",
       [](bool above) { return recordSubject(DoubleTensor(std::vector<int>(MAX + above, 1))); },
       "Cannot save DoubleTensor: order is 100001, expected a value in [1, 100000]"},
      {"RotationStepsOfPublicFunctions",
       [](bool above) {
         PublicFunctions pf;
         // Sets the custom-rotation mode alongside the steps that the refusal counts.
         pf.rotate = CUSTOM_ROTATIONS;
         pf.rotationSteps.assign(MAX + above, 1);
         return recordSubject(pf);
       },
       "Cannot save PublicFunctions: 100001 rotation steps exceed the maximum of 100000"},
      {"KeyOwnersOfAMultiPartyConfig",
       [](bool above) {
         MultiPartyConfig config;
         // All ids are equal. Only their number is checked, so duplicates do not matter here.
         config.keyOwnersIds.assign(MAX + above, 1);
         return recordSubject(config);
       },
       "Cannot save MultiPartyConfig: 100001 key-owner ids exceed the maximum of 100000"},
      {"SlotsOfARequirement",
       [](bool above) {
         // numSlots of MAX_NUM_SLOTS + above. The refusal shows that this constant is 4194304.
         return recordSubject(HeConfigRequirement::insecure(
             HeConfigRequirement::MAX_NUM_SLOTS + above, 1));
       },
       "Cannot save HeConfigRequirement: numSlots is 4194305, expected -1 (not set) or a value "
       "in [1, 4194304]"},
      {"TargetChainIndexOfABootstrapConfig",
       [](bool above) {
         BootstrapConfig config;
         // The upper end of the accepted range [-1, 1000], or one past it.
         config.targetChainIndex = 1000 + above;
         return recordSubject(config);
       },
       "Cannot save BootstrapConfig: targetChainIndex is 1001, expected a value in [-1, 1000]"},
      {"DepthOfAContext",
       [](bool above) {
         // The context itself is the subject. It has no `saveable`, so the storage path of the
         // refusal check is skipped.
         const HeContext& he = mockup(2, HeConfigRequirement::MAX_MULTIPLICATION_DEPTH + above);
         // `he` refers into the static mockup map, so the reference stays valid for as long as the
         // subject is used.
         return Subject{[&he](std::ostream& out) { he.save(out); },
                        [](const std::string& bytes) { qvtest::loadContext(bytes); },
                        [&he](const std::string& path) { he.saveToFile(path); }, nullptr};
       },
       "Cannot save HeConfigRequirement: multiplicationDepth is 1001, expected -1 (not set) or a "
       "value in [0, 1000]"},
      {"RegistryKeyOfAContext",
       [](bool above) {
         // A registry key of 10239 or 10240 characters. The refusal names 10239 as the maximum.
         auto he = std::make_shared<LongKeyMockup>(10239 + above);
         // Initialized before use, so the save reaches the registry key.
         he->init(HeConfigRequirement::insecure(2, 1));
         return Subject{[he](std::ostream& out) { he->save(out); },
                        [](const std::string& bytes) {
                          // Loads into a context with the same key length as the subject at the
                          // maximum.
                          LongKeyMockup loaded(10239);
                          std::istringstream in(bytes);
                          loaded.load(in);
                        },
                        [he](const std::string& path) { he->saveToFile(path); }, nullptr};
       },
       "Cannot save HeContext: 10240 registry-key characters exceed the maximum of 10239"},
      {"ClassName",
       [](bool above) {
         // A name of 99 'N's at the maximum, or 100 one past it.
         const std::string name(99 + above, 'N');
         // Each load goes into a new `Named` with the same class name.
         return saveableSubject<Named>(std::make_shared<Named>(name),
                                       [name] { return std::make_shared<Named>(name); });
       },
       "Cannot save " + std::string(100, 'N') + ": 100 class-name characters exceed the maximum "
       "of 99"},
  };
}

/// Expects every save of the subject refused with the message before it
/// writes anything: into a stream, a file and a storage.
void expectRefusedBeforeAnythingIsWritten(const Subject& subject, const std::string& refusal)
{
  // Opened at the end of "before", so any write grows the buffer. The failure message reports the
  // growth as size minus 6.
  std::ostringstream out("before", std::ios::ate);
  expectThrowWithMessage<std::runtime_error>([&] { subject.save(out); }, refusal);
  // Compared with the six-character prefix: no byte was written before the exception.
  EXPECT_TRUE(out.str() == "before") << out.str().size() - 6 << " bytes were written";

  // Two file saves are checked: one over an existing path and one to a new path.
  if (subject.saveToFile) {
    qvtest::TempDir dir;
    const std::string existing = dir.file("existing");
    // Gives the existing file known contents, so a refused save over it can be seen to leave them.
    std::ofstream(existing) << "old";
    expectThrowWithMessage<std::runtime_error>([&] { subject.saveToFile(existing); }, refusal);
    expectThrowWithMessage<std::runtime_error>([&] { subject.saveToFile(dir.file("new")); },
                                               refusal);
    // The directory lists only "existing". A refused save left no new file and no other leftover
    // file in it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"existing"});
    EXPECT_TRUE(qvtest::readFile(existing) == "old") << "the existing file was replaced";
  }
  // The storage path needs a `Saveable`, which record and context subjects do not have.
  if (!subject.saveable)
    return;

  qvtest::MemoryStorage storage;
  expectThrowWithMessage<std::runtime_error>([&] { storage.save(*subject.saveable, "obj"); },
                                             refusal);
  // `log` records buffers opened on the storage, and `buffers` holds what was written. Both must
  // stay empty when the check runs before any output starts.
  EXPECT_TRUE(storage.log.empty()) << "no buffer was opened";
  EXPECT_TRUE(storage.buffers.empty());
}

// Binds `LimitCase` as the parameter type. It has no state of its own.
class SaveLimits : public testing::TestWithParam<LimitCase>
{
};

TEST_P(SaveLimits, AtTheMaximumSavesAndLoadsBack)
{
  // The subject at the maximum must save without a refusal.
  Subject subject = GetParam().make(false);
  std::ostringstream out;
  subject.save(out);
  // The saved bytes must load back, so save and load agree on this maximum.
  EXPECT_NO_THROW(subject.load(out.str()));
}

TEST_P(SaveLimits, AboveTheMaximumIsRefusedBeforeAnythingIsWritten)
{
  // The same row's subject one past the maximum, with its expected refusal.
  expectRefusedBeforeAnythingIsWritten(GetParam().make(true), GetParam().refusal);
}

// `limitCases()` runs once at registration. The name generator turns each row's name into its test
// name.
INSTANTIATE_TEST_SUITE_P(Cases, SaveLimits, testing::ValuesIn(limitCases()),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return info.param.name;
                         });

// ---- The ranges of record fields ----

/// A field of a record saved as an int32, the range that its load accepts
/// (and -1 when not set), and the record with the field set to a value.
struct FieldRange
{
  // Class name used in the expected message, "Cannot save <record>: ...".
  std::string record;
  // Field name as it appears in the refusal text.
  std::string field;
  // Lowest value that the load accepts.
  int min;
  // Highest value that the load accepts.
  int max;
  // True when -1 is also accepted as "not set". It changes both the accepted values and the
  // refusal text.
  bool notSetAllowed;
  // Builds a subject whose field holds the given value.
  std::function<Subject(int value)> make;
};

// Each call of `make` copies `base` and sets one field. Every value is therefore tried on an
// otherwise valid record. `base` defaults to a default-constructed `T`.
template <typename T>
FieldRange recordField(const std::string& record, const std::string& field, int min, int max,
                       bool notSetAllowed, std::function<void(T&, int)> set, T base = T())
{
  return {record, field, min, max, notSetAllowed, [base, set](int value) {
            T record = base;
            set(record, value);
            return recordSubject(record);
          }};
}

FieldRange messageField(const std::string& field, int max,
                        std::function<void(AbstractProtocolMessage&, int)> set)
{
  // Protocol-message fields run from 0 to `max`, with no "not set". `messageWith` calls `set` at
  // once, so capturing `value` by reference inside it does not outlive the call.
  return {"ProtocolMessage", field, 0, max, false, [set](int value) {
            return saveableSubject<ProtocolMessage>(
                messageWith([&](AbstractProtocolMessage& m) { set(m, value); }),
                [] { return std::make_shared<ProtocolMessage>(mockup(2)); });
          }};
}

// Each range that a load accepts, a save accepts: at both ends it saves and
// loads back, one past either end it is refused before anything is written.
TEST(SaveLimitsOfRecordFields, EachFieldSavesTheRangeThatItsLoadAccepts)
{
  using Req = HeConfigRequirement;
  // A valid requirement as the base, so that only the field under test can be out of range.
  const Req req = Req::insecure(2, 1);
  // Each entry pairs a field with the range that its load accepts. The test checks that the save
  // keeps exactly that range.
  const std::vector<FieldRange> fields = {
      recordField<Req>("HeConfigRequirement", "numSlots", 1, Req::MAX_NUM_SLOTS, true,
                       [](Req& r, int v) { r.numSlots = v; }, req),
      recordField<Req>("HeConfigRequirement", "multiplicationDepth", 0,
                       Req::MAX_MULTIPLICATION_DEPTH, true,
                       [](Req& r, int v) { r.multiplicationDepth = v; }, req),
      recordField<Req>("HeConfigRequirement", "fractionalPartPrecision", 0, Req::MAX_PRECISION,
                       true, [](Req& r, int v) { r.fractionalPartPrecision = v; }, req),
      recordField<Req>("HeConfigRequirement", "integerPartPrecision", 0, Req::MAX_PRECISION,
                       true, [](Req& r, int v) { r.integerPartPrecision = v; }, req),
      recordField<Req>("HeConfigRequirement", "securityLevel", 0, Req::MAX_SECURITY_LEVEL, true,
                       [](Req& r, int v) { r.securityLevel = v; }, req),
      recordField<BootstrapConfig>("BootstrapConfig", "nT", BootstrapConfig::MIN_NT,
                                   BootstrapConfig::MAX_NT, false,
                                   [](BootstrapConfig& c, int v) { c.nT = v; }),
      recordField<BootstrapConfig>("BootstrapConfig", "targetChainIndex", -1, 1000, false,
                                   [](BootstrapConfig& c, int v) { c.targetChainIndex = v; }),
      recordField<BootstrapConfig>(
          "BootstrapConfig", "minChainIndexForBootstrapping", -1, 1000, false,
          [](BootstrapConfig& c, int v) { c.minChainIndexForBootstrapping = v; }),
      recordField<BootstrapConfig>(
          "BootstrapConfig", "verbose", VERBOSITY_NONE, VERBOSITY_EXTRA_DETAILED, false,
          [](BootstrapConfig& c, int v) { c.verbose = static_cast<Verbosity>(v); }),
      recordField<BootstrapConfig>(
          "BootstrapConfig", "range", 0, 0, false,
          [](BootstrapConfig& c, int v) { c.range = static_cast<BootstrapRange>(v); }),
      messageField("protocol type", PROTOCOL_DECRYPT,
                   [](AbstractProtocolMessage& m, int v) {
                     m.setProtocolType(static_cast<ProtocolType>(v));
                   }),
      messageField("destination role", MP_PLAINTEXT_AGGREGATOR,
                   [](AbstractProtocolMessage& m, int v) {
                     m.setDestinationRole(static_cast<MultiPartyRole>(v));
                   }),
  };
  for (const FieldRange& f : fields) {
    SCOPED_TRACE(f.record + " " + f.field);
    // Both ends are tried, and -1 as well where "not set" is allowed.
    std::vector<int> accepted = {f.min, f.max};
    if (f.notSetAllowed)
      accepted.push_back(-1);
    for (int value : accepted) {
      SCOPED_TRACE(value);
      Subject subject = f.make(value);
      std::ostringstream out;
      subject.save(out);
      EXPECT_NO_THROW(subject.load(out.str()));
    }
    // Below the range, -1 is "not set" where that is allowed.
    const int below = f.notSetAllowed && f.min == 0 ? -2 : f.min - 1;
    for (int value : {below, f.max + 1}) {
      SCOPED_TRACE(value);
      // For example, numSlots at 4194305 expects "Cannot save HeConfigRequirement: numSlots is
      // 4194305, expected -1 (not set) or a value in [1, 4194304]".
      expectRefusedBeforeAnythingIsWritten(
          f.make(value), "Cannot save " + f.record + ": " + f.field + " is " +
                             std::to_string(value) + ", expected " +
                             (f.notSetAllowed ? "-1 (not set) or " : "") + "a value in [" +
                             std::to_string(f.min) + ", " + std::to_string(f.max) + "]");
    }
  }
}

// A key is refused before its header when a tile of its compressed form or of
// a round key is. (Not rows of the table: a key at the maximum, expanded or
// loaded back from its compressed form, holds 1408 tiles of 65536 slots.)
TEST(SaveLimitsOfAesKeys, AKeyHoldingATileOverTheLimitIsRefused)
{
  // A 16-byte clear key with every byte 0x2b.
  const std::vector<uint8_t> clearKey(16, 0x2b);
  const std::string refusal =
      "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000";
  // Over a 131072-slot context, so each tile of this key carries more values than the maximum. The
  // trace below names the form encrypted with `true` "compressed".
  auto compressed = std::make_shared<AesKey>(mockup(131072, 3));
  compressed->heEncrypt(clearKey, true);
  SCOPED_TRACE("compressed");
  // `fresh` is empty because only the refusal path runs, and it never loads.
  expectRefusedBeforeAnythingIsWritten(saveableSubject<AesKey>(compressed, nullptr), refusal);

  // An expanded key whose last bit is a tile of a larger context at the
  // same chain index.
  auto expanded = std::make_shared<AesKey>(mockup(2, 3));
  expanded->heEncrypt(clearKey, false);
  // A tile of the large context, to be placed into a key built over a 2-slot context.
  auto large = std::make_shared<CTile>(mockup(131072, 3));
  Encoder(mockup(131072, 3)).encodeEncrypt(*large, std::vector<double>{1.0});
  // Equal chain indices leave the slot count as the only difference between the planted tile and
  // the key's own tiles.
  ASSERT_EQ(large->getChainIndex(), expanded->getChainIndex());
  // Replaces the last element of byte (3, 3) of the final round key with the large tile.
  expanded->getRoundKeys().back()->getByte(3, 3).back() = large;
  SCOPED_TRACE("expanded");
  expectRefusedBeforeAnythingIsWritten(saveableSubject<AesKey>(expanded, nullptr), refusal);
}

// ---- Which refusal comes first ----

/// A copy of the tensor whose tile at the flat index is empty.
std::shared_ptr<CTileTensor> withEmptyTile(const CTileTensor& tensor, int flatIndex)
{
  // Copies the tensor, then assigns to one tile a new `CTile` of the same context, which holds no
  // values.
  auto res = std::make_shared<CTileTensor>(tensor);
  static_cast<CTile&>(res->getMutableTile(flatIndex)) = CTile(res->getHeContext());
  return res;
}

std::string emptyTile(int tile, const std::string& of)
{
  // Builds the expected text. `of` names the enclosing part, such as "item 1 of batch 0".
  return "Tile " + std::to_string(tile) + " of " + of + " is empty: it holds no values";
}

// Within a tensor or a batch, its own count comes first; then an empty tile
// anywhere in the object saved, before a count or a tile of a part.
TEST(SaveLimitsPrecedence, AnEmptyTileComesBeforeTheRefusalsOfTheParts)
{
  // The cases below combine two faults each. The expected message shows which one the save reports
  // first.
  const HeContext& big = mockup(131072);
  const std::string tileRefusal =
      "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000";
  const std::string tooManyTiles =
      "Cannot save CTileTensor: 100001 tiles exceed the maximum of 100000";
  const std::string tooManyItems =
      "Cannot save EncryptedBatch: 100001 items exceed the maximum of 100000";
  auto unsavable = tensorOfSlots(131072);
  // 262144 values over 131072 slots make two tiles. Tile 0 is over the limit and tile 1 is
  // emptied, and the empty tile is reported although it comes later.
  auto emptyAfter =
      withEmptyTile(qvtest::encrypted(big, TTShape({131072}), DoubleTensor({2 * 131072})), 1);
  auto emptyItem = withEmptyTile(*unsavable, 0);
  // MAX + 1 tiles with the last, at index MAX, empty. The tensor's own count is reported before
  // the empty tile.
  auto manyTilesEmptyLast = withEmptyTile(*tensorOfTiles(MAX + 1), MAX);

  // Item 0 is over the limit and item 1 has an empty tile 0. The empty tile of the later item
  // wins.
  EncryptedBatch unsavableThenEmpty(big);
  unsavableThenEmpty.addItem(unsavable);
  unsavableThenEmpty.addItem(emptyItem);
  EncryptedBatch unsavableOnly(big);
  unsavableOnly.addItem(unsavable);
  EncryptedBatch emptyOnly(big);
  emptyOnly.addItem(emptyItem);
  // The over-limit tile is in batch 0 and the empty tile in batch 1. The whole data set is scanned
  // for empty tiles before tile sizes.
  EncryptedData acrossBatches(big);
  acrossBatches.addBatch(unsavableOnly);
  acrossBatches.addBatch(emptyOnly);
  // MAX unpacked items plus one with an empty tile make MAX + 1 items. The batch's own count wins.
  EncryptedBatch manyItemsEmptyLast(mockup(2));
  auto unpacked = std::make_shared<CTileTensor>(mockup(2));
  for (int i = 0; i < MAX; ++i)
    manyItemsEmptyLast.addItem(unpacked);
  manyItemsEmptyLast.addItem(withEmptyTile(*tensorOfTiles(1), 0));
  // The batch's item count is a part of the data set, so the empty tile of item MAX of batch 0 is
  // reported before it.
  EncryptedData manyItemsData(mockup(2));
  manyItemsData.addBatch(manyItemsEmptyLast);
  // The item's tile count belongs to a part of the batch, so the empty tile at index MAX is
  // reported first.
  EncryptedBatch manyTilesBatch(mockup(2));
  manyTilesBatch.addItem(manyTilesEmptyLast);

  struct Case
  {
    std::string name;
    const Saveable* object;
    std::string refusal;
  };
  const Case cases[] = {
      {"tile 0 over the limit, tile 1 empty", emptyAfter.get(),
       emptyTile(1, "this tile tensor")},
      {"too many tiles, the last empty", manyTilesEmptyLast.get(), tooManyTiles},
      {"item 0 over the limit, item 1 empty", &unsavableThenEmpty, emptyTile(0, "item 1")},
      {"too many items, the last empty", &manyItemsEmptyLast, tooManyItems},
      {"an item of too many tiles, the last empty", &manyTilesBatch,
       emptyTile(MAX, "item 0")},
      {"batch 0 over the limit, batch 1 empty", &acrossBatches,
       emptyTile(0, "item 0 of batch 1")},
      {"a batch of too many items, the last empty", &manyItemsData,
       emptyTile(0, "item " + std::to_string(MAX) + " of batch 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    expectThrowWithMessage<std::runtime_error>([&] { c.object->save(out); }, c.refusal);
    // No case may write anything before its refusal.
    EXPECT_TRUE(out.str().empty());
  }

  // A data set added to one with an output storage is refused alike, before
  // any buffer is opened.
  auto storage = std::make_shared<qvtest::MemoryStorage>();
  EncryptedData stored(big);
  stored.attachOutputStorage(storage);
  // Cleared after attaching, so only buffers opened by the add itself would show in the log.
  storage->log.clear();
  // The add is checked with the same order of refusals as a save: the empty tile of batch 1 is
  // reported.
  expectThrowWithMessage<std::runtime_error>([&] { stored.addEncryptedData(acrossBatches); },
                                             emptyTile(0, "item 0 of batch 1"));
  EXPECT_TRUE(storage->log.empty()) << "no buffer was opened";
}

// ---- Adding batches ----

class BatchLimit : public testing::Test
{
protected:
  // All batch-limit tests use the 2-slot mockup.
  const HeContext& he = mockup(2);

  /// A data set of count batches without items.
  EncryptedData dataOf(int count) const
  {
    // Adds the same empty batch `count` times, making a data set with only the batch count to
    // check.
    EncryptedData data(he);
    EncryptedBatch batch(he);
    for (int i = 0; i < count; ++i)
      data.addBatch(batch);
    return data;
  }

  // "batch" for a count of 1 and "batches" otherwise. The held count is always written "batches".
  static std::string refusal(int count, int held)
  {
    return "Cannot add " + std::to_string(count) + (count == 1 ? " batch" : " batches") +
           " to this data set of " + std::to_string(held) +
           " batches: a data set holds at most 100000 batches, the most that its load accepts";
  }
};

TEST_F(BatchLimit, AddsPastTheMaximumAreRefusedAndTheDataSetStaysSavable)
{
  // At MAX - 1 batches, adding 2 would reach MAX + 1. The add is refused whole and the count stays
  // at MAX - 1.
  EncryptedData data = dataOf(MAX - 1);
  EncryptedData two = dataOf(2);
  expectThrowWithMessage<std::runtime_error>([&] { data.addEncryptedData(two); },
                                             refusal(2, MAX - 1));
  EXPECT_EQ(data.getNumBatches(), static_cast<size_t>(MAX - 1));
  // Exactly MAX is accepted.
  data.addBatch(EncryptedBatch(he));
  expectThrowWithMessage<std::runtime_error>([&] { data.addBatch(EncryptedBatch(he)); },
                                             refusal(1, MAX));
  // Adding the data set to itself would double MAX, so it is refused with MAX for both counts.
  expectThrowWithMessage<std::runtime_error>([&] { data.addEncryptedData(data); },
                                             refusal(MAX, MAX));
  EncryptedData none(he);
  // Adding zero batches at the maximum is accepted, since the count does not grow.
  data.addEncryptedData(none);
  EXPECT_EQ(data.getNumBatches(), static_cast<size_t>(MAX));

  // A data set at the maximum saves and loads back with all MAX batches.
  std::istringstream in(qvtest::saved(data));
  EncryptedData loaded(he);
  loaded.load(in);
  EXPECT_EQ(loaded.getNumBatches(), static_cast<size_t>(MAX));
}

TEST_F(BatchLimit, AnOutputStorageKeepsALoadableCount)
{
  auto storage = std::make_shared<qvtest::MemoryStorage>();
  EncryptedData data(he);
  data.attachOutputStorage(storage);
  // Fills the storage-backed data set to the maximum.
  data.addEncryptedData(dataOf(MAX));
  // Cleared so that the log shows only what the refused adds do.
  storage->log.clear();
  expectThrowWithMessage<std::runtime_error>([&] { data.addBatch(EncryptedBatch(he)); },
                                             refusal(1, MAX));
  expectThrowWithMessage<std::runtime_error>([&] { data.addEncryptedData(dataOf(1)); },
                                             refusal(1, MAX));
  EXPECT_TRUE(storage->log.empty()) << "no buffer was opened";
  // Flushes what was held, so an input storage can read the count.
  data.flushToStorage();

  EncryptedData input(he);
  input.attachInputStorage(storage);
  // The count read back through the storage is the full maximum.
  EXPECT_EQ(input.getNumBatches(), static_cast<size_t>(MAX));
}

TEST_F(BatchLimit, ABatchBoundForAnOutputStorageIsCheckedBeforeItsBufferOpens)
{
  const HeContext& big = mockup(131072);
  EncryptedBatch batch(big);
  batch.addItem(tensorOfSlots(131072));
  EncryptedData source(big);
  // Batch 0 is empty and valid. Batch 1 holds a tile over the limit.
  source.addBatch(EncryptedBatch(big));
  source.addBatch(batch);
  const std::string refusal =
      "Cannot save a mockup ciphertext: 131072 values exceed the maximum of 100000";

  auto storage = std::make_shared<qvtest::MemoryStorage>();
  EncryptedData data(big);
  data.attachOutputStorage(storage);
  storage->log.clear();
  // The whole source is checked before any batch is written, so even the valid batch 0 is not
  // added.
  expectThrowWithMessage<std::runtime_error>([&] { data.addEncryptedData(source); }, refusal);
  expectThrowWithMessage<std::runtime_error>([&] { data.addBatch(batch); }, refusal);
  EXPECT_TRUE(storage->log.empty()) << "no buffer was opened";
  // Neither refused add left a batch in the data set.
  EXPECT_EQ(data.getNumBatches(), 0u);
}

TEST_F(BatchLimit, ABatchChangedByTheStorageWhileAnEarlierOneIsWrittenIsCheckedAgain)
{
  // The source's batches share their tensors with the batches being written:
  // a storage that empties a tile of the next one while it takes a batch.
  auto next = tensorOfSlots(2);
  // `second` holds the tensor `next`, which the storage empties while batch 0 is being written.
  EncryptedBatch second(he);
  second.addItem(next);
  EncryptedData source(he);
  source.addBatch(EncryptedBatch(he));
  source.addBatch(second);
  class ChangingStorage : public qvtest::MemoryStorage
  {
  public:
    std::function<void()> afterFirst;
    // Runs the hook right after the first batch's buffer closes, before the second batch is
    // written.
    void closeBuffer(Buffer& buffer) override
    {
      qvtest::MemoryStorage::closeBuffer(buffer);
      if (buffer.getName() == "batch-0")
        afterFirst();
    }
  };
  auto storage = std::make_shared<ChangingStorage>();
  // Empties tile 0 of the shared tensor, so the second batch changes after the up-front check has
  // already passed it.
  storage->afterFirst = [&] { static_cast<CTile&>(next->getTileAt({0})) = CTile(he); };
  EncryptedData data(he);
  data.attachOutputStorage(storage);
  // The second batch is checked again before it is written, and its empty tile is reported.
  expectThrowWithMessage<std::runtime_error>([&] { data.addEncryptedData(source); },
                                             "Tile 0 of item 0 is empty: it holds no values");
  EXPECT_EQ(storage->buffers.count("batch-1"), 0u) << "the changed batch was not written";
  // The batch already written to the storage is not counted either, so the data set stays at 0.
  EXPECT_EQ(data.getNumBatches(), 0u);
}

TEST(SaveLimitsOfStorages, AnAttachedPayloadIsRefusedBeforeTheMessageIsWritten)
{
  const HeContext& he = mockup(2);
  auto data = std::make_shared<EncryptedData>(he);
  // The payload data set is attached to an output storage. The message save must refuse it rather
  // than write it inline.
  data->attachOutputStorage(std::make_shared<qvtest::MemoryStorage>());
  ProtocolMessage message(he);
  message.getImpl()->setEncryptedData(data);
  std::ostringstream out;
  expectThrowWithMessage<std::runtime_error>(
      [&] { message.save(out); },
      "Cannot save an object that is attached to a Storage object. Flush to storage instead.");
  // The refusal comes before any of the message is written.
  EXPECT_TRUE(out.str().empty());
}

TEST(SaveLimitsOfStorages, AClassNameTooLongIsRefusedBeforeTheHeaderBufferOpens)
{
  // A data set (the class that allows storage) under a long class name.
  auto storage = std::make_shared<qvtest::MemoryStorage>();
  class LongNamedData : public EncryptedData
  {
  public:
    using EncryptedData::EncryptedData;
    // A name of 100 characters, one past the class-name maximum of 99.
    std::string getClassName() const override { return std::string(100, 'D'); }
  };
  LongNamedData data(mockup(2));
  // Attaching writes the data set's header through the storage, so the class-name check fires
  // here, inside the attach.
  expectThrowWithMessage<std::runtime_error>(
      [&] { data.attachOutputStorage(storage); },
      "Cannot save " + std::string(100, 'D') + ": 100 class-name characters exceed the maximum "
      "of 99");
  // The check runs before the header buffer opens, so the storage logged nothing.
  EXPECT_TRUE(storage->log.empty());
  // A refused attach leaves the data set without an output storage.
  EXPECT_FALSE(data.isOutputStorageAttached());
}

} // namespace
