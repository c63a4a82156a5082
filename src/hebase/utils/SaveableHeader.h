#ifndef QUORVANE_HEBASE_UTILS_SAVEABLEHEADER_H
#define QUORVANE_HEBASE_UTILS_SAVEABLEHEADER_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace quorvane {

/// Header before every saved object: magic, version, class name, context id.
struct SaveableHeader
{
  /// "QVRN" read as a big-endian number.
  static constexpr int32_t MAGIC = 0x5156524E;
  /// Largest stored class-name length (NUL included) a reader accepts.
  static constexpr int32_t MAX_CLASS_NAME_LENGTH = 100;

  int32_t magic;
  int32_t version;
  std::string className;
  int32_t contextId;
  /// Largest stored class-name length accepted on reading (NUL included).
  int32_t maxClassNameLength = MAX_CLASS_NAME_LENGTH;

  /// A header of the current version.
  SaveableHeader(const std::string& className, int contextId);
  /// Reads a header and checks its magic and version.
  explicit SaveableHeader(std::istream& in);

  /// Writes magic, version, class name and context id; a class name that a
  /// reader refuses is refused first (checkClassName), before anything is written.
  std::ostream& save(std::ostream& out) const;

  /// Refuses a class name longer than a reader accepts (99 characters, the
  /// stored length counting the NUL) with std::runtime_error "Cannot save
  /// <name>: <n> class-name characters exceed the maximum of 99".
  static void checkClassName(const std::string& className);

  /// Print the mismatch to standard error, the class name read with its bytes
  /// outside printable ASCII escaped, then throw std::runtime_error.
  [[noreturn]] void reportClassNameMismatch(const std::string& expected) const;
  [[noreturn]] void reportContextMismatch(int expectedId) const;
  [[noreturn]] void reportBadMagic() const;
  [[noreturn]] void reportUnsupportedVersion() const;
};

} // namespace quorvane

#endif
