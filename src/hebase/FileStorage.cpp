/*
 * Maps buffer names to files in one directory. Construction with create refuses anything but a
 * missing path, an empty directory or a marked storage; it then cleans and marks the directory.
 * Reads open the named file directly with stream exceptions on. Writes go to a BufferFile under a
 * temporary path and reach the buffer's name only in closeBuffer: by plain commit for overwrite,
 * or by commitIfAbsent otherwise. discardBuffer drops the temporary file instead.
 * validateBufferName runs before every open, keeping names clear of separators and of the reserved
 * marker prefix used by the marker and temporary files.
 */
#include "hebase/FileStorage.h"

#include <fstream>
#include <stdexcept>

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <boost/filesystem.hpp>

#include "hebase/utils/Assert.h"
#include "hebase/utils/FileUtils.h"

namespace fs = boost::filesystem;

namespace quorvane {

// The marker file name doubles as the prefix of temporary files, and validateBufferName reserves
// names that begin with it.
const char* const FileStorage::MARKER_FILE_NAME = ".quorvane-file-storage";
const char* const FileStorage::MARKER_ATTRIBUTE_NAME = "user.quorvane.file-storage";

namespace {

std::string alreadyExistsMessage(const std::string& filePath, const std::string& name)
{
  return "FileStorage at path " + filePath + " trying to write to file " + name +
         " but file already exists.";
}

// A buffer's file, and whether it replaces a file already at its path.
class BufferFile : public FileUtils::PendingFile
{
public:
  // replace is fixed when the buffer is opened, and closeBuffer reads it to choose between commit
  // and commitIfAbsent.
  BufferFile(const std::string& finalPath, const std::string& tempPath,
             const std::string& openFailureMessage, bool replace)
      : PendingFile(finalPath, tempPath, openFailureMessage), replace(replace)
  {
  }

  const bool replace;
};

// Everything was read already; closing an input file loses nothing.
void closeInput(Buffer& buffer)
{
  // Only file input streams are closed. Clearing the exception mask first keeps a failing close
  // from throwing.
  if (auto* file = dynamic_cast<std::ifstream*>(&buffer.in())) {
    file->exceptions(std::ios::goodbit);
    file->close();
  }
}

// Marks a new storage directory: by an extended attribute, which keeps the
// directory holding nothing but buffer files, else by a marker file.
void markStorageDirectory(const fs::path& dir, const std::string& path)
{
#ifdef __linux__
  // lsetxattr marks the directory entry itself without following a symlink. If it fails, or off
  // Linux, the marker file is written instead.
  if (::lsetxattr(dir.c_str(), FileStorage::MARKER_ATTRIBUTE_NAME, "1", 1, 0) == 0)
    return;
#endif
  std::ofstream marker((dir / FileStorage::MARKER_FILE_NAME).string(),
                       std::ios::out | std::ios::binary);
  marker << "Quorvane FileStorage\n";
  marker.close();
  // The check comes after close so that a failure to flush the marker is also caught.
  if (marker.fail())
    throw std::runtime_error("Cannot create FileStorage at path " + path +
                             ": failed to write its marker file.");
}

} // namespace

bool FileStorage::isFileStorageDirectory(const std::string& path)
{
  fs::path dir(path);
  boost::system::error_code ec;
  // symlink_status keeps a symlink to a directory from counting. With ec, a missing path gives a
  // non-directory type and so false.
  if (fs::symlink_status(dir, ec).type() != fs::directory_file)
    return false;
#ifdef __linux__
  // A size query with a null buffer returns a non-negative length exactly when the attribute
  // exists.
  if (::lgetxattr(dir.c_str(), MARKER_ATTRIBUTE_NAME, nullptr, 0) >= 0)
    return true;
#endif
  // The marker must be a regular file itself, not a symlink to one.
  return fs::is_regular_file(fs::symlink_status(dir / MARKER_FILE_NAME, ec));
}

FileStorage::FileStorage(const std::string& path, bool create) : path(path)
{
  // The system would cut the path at a NUL and use (or wipe) another directory.
  if (path.find('\0') != std::string::npos)
    throw std::invalid_argument("Cannot " + std::string(create ? "create" : "open") +
                                " FileStorage at path " + FileUtils::printablePath(path) +
                                ": the path holds a NUL character");
  fs::path dir(path);
  if (create) {
    // Only a file storage or an empty directory may be wiped.
    fs::file_status status = fs::symlink_status(dir);
    // A missing path skips the checks, and createCleanDir makes it.
    if (status.type() != fs::file_not_found) {
      // A symlink is refused here even when it points to a directory.
      if (status.type() != fs::directory_file)
        throw std::invalid_argument("Cannot create FileStorage at path " + path +
                                    ": the path exists and is not a directory. Remove it or "
                                    "choose another path.");
      // Directories holding unmarked content are refused, so they are never wiped.
      if (!isFileStorageDirectory(path) && !fs::is_empty(dir))
        throw std::invalid_argument("Cannot create FileStorage at path " + path +
                                    ": the directory is not empty and is not a FileStorage "
                                    "directory. Remove it or choose another path.");
    }
    FileUtils::createCleanDir(path);
    // The directory is marked only once it exists in its cleaned state.
    markStorageDirectory(dir, path);
  } else {
    // Opening needs no marker: any existing directory is accepted. Unlike create, is_directory
    // follows symlinks here.
    if (!FileUtils::pathExists(path))
      throw std::invalid_argument("Cannot open FileStorage with path " + path +
                                  ": path doesn't exist. Create it or turn on the 'create' "
                                  "flag.");
    if (!fs::is_directory(dir))
      throw std::invalid_argument("Cannot open FileStorage with path " + path +
                                  ": path is not a directory.");
  }
}

FileStorage::~FileStorage() {}

std::string FileStorage::filePath(const std::string& name) const
{
  // The name is joined with '/' as given, without normalization.
  return path + "/" + name;
}

void FileStorage::validateBufferName(const std::string& name) const
{
  if (name.find('\0') != std::string::npos)
    throw std::invalid_argument("Illegal buffer name: " + FileUtils::printablePath(name) +
                                ": FileStorage doesn't support buffer names holding a NUL "
                                "character.");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    throw std::invalid_argument("Illegal buffer name: " + name +
                                ": FileStorage currently doesn't support buffer names with path "
                                "seperators, slashes or backslashes.");
  // This matches the marker name itself and any name beginning with it; a shorter name such as
  // ".quorvane" compares unequal and is allowed.
  if (name.compare(0, std::string(MARKER_FILE_NAME).size(), MARKER_FILE_NAME) == 0)
    throw std::invalid_argument("Illegal buffer name: " + name + ": names beginning with " +
                                MARKER_FILE_NAME + " are reserved by FileStorage.");
}

Buffer FileStorage::openBufferForRead(const std::string& name)
{
  validateBufferName(name);
  std::string file = filePath(name);
  auto stream = std::make_shared<std::ifstream>();
  boost::system::error_code ec;
  // A directory is never opened, so it fails the is_open check below; an error from is_directory
  // lets the open attempt decide.
  if (!fs::is_directory(fs::path(file), ec))
    stream->open(file, std::ios::in | std::ios::binary);
  if (!stream->is_open() || stream->fail())
    throw std::runtime_error("FileStorage at path " + file + " failed to open file " + name +
                             " for reading.");
  // The exceptions are enabled only after opening, so later read failures throw instead of leaving
  // the stream silently failed.
  stream->exceptions(std::ios::failbit | std::ios::badbit);
  return Buffer(*this, name, std::shared_ptr<std::istream>(stream));
}

Buffer FileStorage::openBufferForWrite(const std::string& name)
{
  return openFileForWrite(name, false);
}

Buffer FileStorage::openBufferForOverwrite(const std::string& name)
{
  return openFileForWrite(name, true);
}

Buffer FileStorage::openFileForWrite(const std::string& name, bool replace)
{
  validateBufferName(name);
  std::string file = filePath(name);
  // This early check does not replace the one at close: the file may appear while the buffer is
  // being written.
  if (!replace && FileUtils::pathExists(file))
    throw std::invalid_argument(alreadyExistsMessage(file, name));
  // Written under a reserved name and moved into place when the buffer closes.
  auto stream = std::make_shared<BufferFile>(
      file, FileUtils::temporaryPathFor(filePath(MARKER_FILE_NAME)),
      "FileStorage at path " + file + " failed to open file " + name + " for writing.", replace);
  return Buffer(*this, name, std::shared_ptr<std::ostream>(stream));
}

void FileStorage::closeBuffer(Buffer& buffer)
{
  if (buffer.getMode() == Buffer::OPEN_IN) {
    closeInput(buffer);
    return;
  }
  // Only a BufferFile made by openFileForWrite has the replace flag and commit methods.
  auto* file = dynamic_cast<BufferFile*>(&buffer.out());
  QV_ASSERT(file != nullptr, "the buffer was not opened by this FileStorage");
  if (file->replace) {
    file->commit();
    return;
  }
  // Without replace, a file that appeared at the final path since opening makes closing fail
  // rather than overwrite it.
  if (!file->commitIfAbsent())
    throw std::invalid_argument(alreadyExistsMessage(file->getFinalPath(), buffer.getName()));
}

void FileStorage::discardBuffer(Buffer& buffer)
{
  if (buffer.getMode() == Buffer::OPEN_IN) {
    closeInput(buffer);
    return;
  }
  // Output streams that are not pending files are left as they are.
  if (auto* file = dynamic_cast<FileUtils::PendingFile*>(&buffer.out()))
    file->discard();
}

} // namespace quorvane
