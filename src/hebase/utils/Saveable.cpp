/*
 * Saves and loads objects in a fixed layout: a header, then metadata for classes that allow
 * storage, then the object's own content. The layout is used on streams, on files, and on an
 * attached Storage. Stream saves and loads run their steps through measure, which returns the
 * bytes moved, taken either from stream positions or from a counting stream buffer. An object
 * attached to a Storage is refused by plain save and load. An input attachment reads and validates
 * the header and loads the metadata. An output attachment writes the header, and flushToStorage
 * later writes the metadata. loadSaveable reads a header and hands the stream to the load function
 * registered under its class name.
 */
#include "hebase/utils/Saveable.h"

#include <fstream>
#include <streambuf>

#include "hebase/Storage.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/FileUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/SaveableHeader.h"

namespace quorvane {

namespace {

// Forwards writes to another stream buffer and counts them.
class CountingOutBuf : public std::streambuf
{
public:
  explicit CountingOutBuf(std::streambuf* target) : target(target) {}
  std::streamoff count() const { return written; }

protected:
  // No put area is ever set, so every character written one at a time arrives here. An eof
  // argument carries no character and counts as success.
  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    if (traits_type::eq_int_type(target->sputc(traits_type::to_char_type(c)),
                                 traits_type::eof()))
      return traits_type::eof();
    ++written;
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    // Only what the target accepted is counted. The stream treats a short result as a failed
    // write.
    std::streamsize done = target->sputn(s, n);
    written += done;
    return done;
  }
  // Forwarding sync lets a flush on the stream reach the target.
  int sync() override { return target->pubsync(); }

private:
  std::streambuf* target;
  std::streamoff written = 0;
};

// Forwards reads from another stream buffer and counts the bytes consumed.
class CountingInBuf : public std::streambuf
{
public:
  explicit CountingInBuf(std::streambuf* source) : source(source) {}
  std::streamoff count() const { return consumed; }

protected:
  // This buffer has no get area of its own and only peeks at the source. Each consumed character
  // therefore goes through uflow and is counted there exactly once.
  int_type underflow() override { return source->sgetc(); }
  int_type uflow() override
  {
    int_type c = source->sbumpc();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      ++consumed;
    return c;
  }
  std::streamsize xsgetn(char* s, std::streamsize n) override
  {
    std::streamsize done = source->sgetn(s, n);
    consumed += done;
    return done;
  }
  int_type pbackfail(int_type c) override
  {
    // With no putback area, every unget or putback arrives here. A successful one removes a byte
    // from the count: reading 5 bytes and then ungetting one leaves 4.
    int_type r = traits_type::eq_int_type(c, traits_type::eof())
                     ? source->sungetc()
                     : source->sputbackc(traits_type::to_char_type(c));
    if (!traits_type::eq_int_type(r, traits_type::eof()))
      --consumed;
    return r;
  }

private:
  std::streambuf* source;
  std::streamoff consumed = 0;
};

// Runs op on the stream and returns the number of bytes it moved: the
// difference of the stream positions, or, for a stream that cannot report its
// position, a count taken by routing its buffer through a counter.
template <typename Stream, typename CountingBuf, typename TellFn, typename Op>
std::streamoff measure(Stream& stream, TellFn tell, Op op)
{
  std::streamoff start = tell(stream);
  // A stream that reports positions, or one that is no longer good, is measured by positions. Only
  // a good stream whose tell gives -1 is rerouted through the counter.
  if (start != -1 || !stream.good()) {
    op();
    std::streamoff end = tell(stream);
    return end - start;
  }
  std::streambuf* original = stream.rdbuf();
  CountingBuf counter(original);
  stream.rdbuf(&counter);
  try {
    op();
  } catch (...) {
    // Putting the buffer back clears the stream state, so the state op left is saved first and set
    // again. setstate may throw under the exception mask; that exception is dropped so that op's
    // own error is the one rethrown.
    std::ios::iostate state = stream.rdstate();
    stream.rdbuf(original);
    try {
      stream.setstate(state);
    } catch (...) {
    }
    throw;
  }
  std::ios::iostate state = stream.rdstate();
  stream.rdbuf(original);
  // Restored after the original buffer is back, as in the failure path.
  stream.setstate(state);
  return counter.count();
}

} // namespace

void SaveableBasic::debugPrint(const std::string&, Verbosity, std::ostream& out) const
{
  out << "Object (detailed printing not implemented yet)";
}

Saveable::~Saveable() {}

std::streamoff Saveable::save(std::ostream& out) const
{
  // The checks run before any byte is written, so a refused object leaves out untouched.
  checkSave();
  return savePart(out);
}

void Saveable::checkSave() const
{
  // An attached object is refused before its content is looked at.
  if (storage)
    throw std::runtime_error(
        "Cannot save an object that is attached to a Storage object. Flush to storage instead.");
  SaveableHeader::checkClassName(getClassName());
  checkSavable();
}

std::streamoff Saveable::savePart(std::ostream& out) const
{
  // savePart keeps its own Storage check, since it also runs without checkSave, as saveToFile
  // does.
  if (storage)
    throw std::runtime_error(
        "Cannot save an object that is attached to a Storage object. Flush to storage instead.");
  return measure<std::ostream, CountingOutBuf>(
      out, [](std::ostream& s) { return static_cast<std::streamoff>(s.tellp()); },
      [&]() {
        // This order must match load: header, metadata only when allowsStorage is true, then
        // content.
        saveHeader(out);
        if (allowsStorage())
          saveMetadata(out);
        saveImpl(out);
      });
}

void Saveable::checkSavable() const {}

std::streamoff Saveable::load(std::istream& in)
{
  if (storage)
    throw std::runtime_error("Cannot load an object that is attached to a Storage object. "
                             "Loading will be done automatically.");
  return measure<std::istream, CountingInBuf>(
      in, [](std::istream& s) { return static_cast<std::streamoff>(s.tellg()); },
      [&]() {
        // The header is read inside op, so its bytes are counted in the result.
        SaveableHeader header(in);
        load(in, header);
      });
}

void Saveable::load(std::istream& in, const SaveableHeader& header)
{
  if (storage)
    throw std::runtime_error("Cannot load an object that is attached to a Storage object. "
                             "Loading will be done automatically.");
  validateHeader(header);
  if (allowsStorage())
    loadMetadata(in);
  loadImpl(in);
  // Set only after loadImpl returns, so a load that throws leaves populated as it was.
  populated = true;
}

void Saveable::saveMetadata(std::ostream&) const
{
  // save and load call these only when allowsStorage is true, and the attach paths have already
  // passed checkAttachable, so the assertion holds on those paths.
  QV_ASSERT(allowsStorage());
}

void Saveable::loadMetadata(std::istream&)
{
  QV_ASSERT(allowsStorage());
}

bool Saveable::allowsStorage() const
{
  return false;
}

void Saveable::saveHeader(std::ostream& out) const
{
  // The header carries the class name and the context id, the two values validateHeader compares.
  SaveableHeader(getClassName(), getContextId()).save(out);
}

void Saveable::validateHeader(const SaveableHeader& header) const
{
  std::string expected = getClassName();
  // The class name is compared before the context id.
  if (header.className != expected)
    header.reportClassNameMismatch(expected);
  // Plaintext tiles load into any context.
  if (header.contextId != getContextId() && header.className != "PTile")
    header.reportContextMismatch(getContextId());
}

std::streamoff Saveable::saveToFile(const std::string& path) const
{
  // Refused before a file is made; the file replaces an earlier one only once
  // it is complete.
  checkSave();
  FileUtils::PendingFile out(path);
  // The byte count is savePart measured on the pending file's stream.
  std::streamoff count = out.writeWith([&] { return savePart(out); });
  out.commit();
  return count;
}

std::streamoff Saveable::loadFromFile(const std::string& path)
{
  // An empty file is refused here, so load always has a first byte to read.
  std::ifstream in = openBinaryFileForRead(path);
  std::streamoff count = load(in);
  in.close();
  return count;
}

std::ifstream Saveable::openBinaryFileForRead(const std::string& path)
{
  std::ifstream in =
      FileUtils::openFileForRead(path, std::ios::binary, std::ios::failbit | std::ios::badbit);
  // Nothing saved is empty; say so rather than fail on the first field.
  if (std::ifstream::traits_type::eq_int_type(in.peek(), std::ifstream::traits_type::eof())) {
    in.clear();
    throw std::runtime_error("Failed to read file " + FileUtils::printablePath(path) +
                             ": file is empty");
  }
  return in;
}

std::ofstream Saveable::openBinaryFileForWrite(const std::string& path)
{
  // trunc drops any earlier content of the file.
  return FileUtils::openFileForWrite(path, std::ios::binary | std::ios::trunc,
                                     std::ios::failbit | std::ios::badbit);
}

void Saveable::checkAttachable(const std::shared_ptr<Storage>& newStorage,
                               const char* alreadyAttachedMessage) const
{
  // The checks run in this order, so a null storage given to a class without storage support gets
  // the support error, not the null one.
  if (!allowsStorage())
    throw std::runtime_error("This object type doesn't support Storage");
  if (storage)
    throw std::runtime_error(alreadyAttachedMessage);
  if (populated)
    throw std::runtime_error("This object is already fully or partially populated, can only "
                             "attach a storage to a completely empty object");
  if (!newStorage)
    throw std::invalid_argument("Cannot attach a null storage");
}

void Saveable::attachInputStorage(std::shared_ptr<Storage> newStorage)
{
  checkAttachable(newStorage, "This object is already attached to a storage");
  // The header is read and validated before any member changes, so a mismatch leaves the object
  // unattached.
  Buffer headerBuffer = newStorage->openBufferForRead("header");
  SaveableHeader header(headerBuffer.in());
  headerBuffer.close();
  validateHeader(header);
  // The object counts as attached while its metadata loads; a failure undoes it.
  storage = newStorage;
  // With the storage set, code that loadMetadata reaches can use getInputStorage, whose assertion
  // needs an input attachment.
  attachedForInput = true;
  try {
    Buffer metadataBuffer = storage->openBufferForRead("metadata");
    loadMetadata(metadataBuffer.in());
    metadataBuffer.close();
  } catch (...) {
    storage.reset();
    attachedForInput = false;
    throw;
  }
}

void Saveable::attachOutputStorage(std::shared_ptr<Storage> newStorage)
{
  checkAttachable(newStorage, "This object is already attached to a Storage object");
  // The name is checked before the header buffer opens. The storage is set only once the header is
  // written and closed.
  SaveableHeader::checkClassName(getClassName());
  Buffer headerBuffer = newStorage->openBufferForWrite("header");
  saveHeader(headerBuffer.out());
  headerBuffer.close();
  storage = newStorage;
  attachedForInput = false;
}

void Saveable::flushToStorage()
{
  // Only the metadata is written here, because the header went out at attachment. Input
  // attachments are refused.
  if (!storage || attachedForInput)
    throw std::runtime_error(
        "This object is not attached to a Storage object, cannot flush. Save the object instead.");
  Buffer metadataBuffer = storage->openBufferForWrite("metadata");
  saveMetadata(metadataBuffer.out());
  metadataBuffer.close();
}

bool Saveable::isInputStorageAttached() const
{
  return storage && attachedForInput;
}

bool Saveable::isOutputStorageAttached() const
{
  return storage && !attachedForInput;
}

Storage& Saveable::getInputStorage() const
{
  // Reading through an output attachment, or with none, fails this assertion.
  QV_ASSERT(isInputStorageAttached());
  return *storage;
}

Storage& Saveable::getOutputStorage() const
{
  QV_ASSERT(isOutputStorageAttached());
  return *storage;
}

void Saveable::markPopulated()
{
  // After this, checkAttachable refuses the object.
  populated = true;
}

Saveable::LoaderRegistry& Saveable::getLoaderRegistry()
{
  // A function-local static is built on first use, so registrations made from static initialisers
  // in other files find it ready whatever order those initialisers run in.
  static LoaderRegistry registry;
  return registry;
}

bool Saveable::registerLoadFunction(const std::string& name, LoadFunction function)
{
  if (function == nullptr)
    throw std::invalid_argument("Cannot register a null load function of object " + name);
  // emplace keeps an existing entry, so a second function under the same name is refused rather
  // than replacing the first.
  if (!getLoaderRegistry().emplace(name, function).second)
    throw std::runtime_error("Duplicate load function of object " + name);
  return true;
}

std::shared_ptr<Saveable> Saveable::loadSaveable(const HeContext& he, std::istream& in)
{
  SaveableHeader header(in);
  const LoaderRegistry& registry = getLoaderRegistry();
  auto it = registry.find(header.className);
  // The name comes from the stream: bytes a terminal would act on are escaped.
  if (it == registry.end())
    throw std::runtime_error("File contains unrecognized Saveable object " +
                             PrintUtils::escapeNonPrintable(header.className));
  // The load function gets the header already read, so it continues from the byte after it.
  std::shared_ptr<Saveable> loaded = it->second(he, header, in);
  if (!loaded)
    throw std::runtime_error("The load function of object " + header.className +
                             " returned no object");
  return loaded;
}

} // namespace quorvane
