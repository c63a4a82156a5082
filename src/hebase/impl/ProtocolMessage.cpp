/*
 * Wraps a backend protocol message created by the context's multi-party utilities. A copy clones
 * the backend deeply, while a move transfers the pointer. Every accessor goes through backend(),
 * which throws for a message left empty by move construction. Saving checks the backend, then
 * writes its part. Loading reads into the backend after the header. Storage is never allowed.
 */
#include "hebase/impl/ProtocolMessage.h"

#include <stdexcept>

#include "hebase/HeContext.h"
#include "hebase/MultiPartyUtils.h"

namespace quorvane {

ProtocolMessage::ProtocolMessage(const HeContext& he)
    : impl(he.getMultiPartyUtils()->createProtocolMessage())
{
}

ProtocolMessage::ProtocolMessage(const HeContext& he, ProtocolType protocolType,
                                 MultiPartyRole destinationRole, int toBeReceivedOnRound)
    : ProtocolMessage(he)
{
  // Runs after the delegated constructor has created the backend object, so a single-party context
  // is refused only once that object exists.
  if (!he.isMultiParty())
    throw std::runtime_error("This HE context is not multi-party");
  impl->setProtocolType(protocolType);
  impl->setDestinationRole(destinationRole);
  impl->setToBeReceivedOnRound(toBeReceivedOnRound);
  // The source is always this participant's configured id, so receivers can validate where a
  // message came from.
  impl->setSourceParticipantId(he.getHeConfigRequirement().multiPartyConfig->participantId);
}

ProtocolMessage::ProtocolMessage(std::shared_ptr<AbstractProtocolMessage> backendObject)
    : Saveable(), impl(std::move(backendObject))
{
  // Refusing null here means backend() can later fail only for a message that was moved from.
  if (!impl)
    throw std::invalid_argument("ProtocolMessage: the backend object is null");
}

// Cloning goes through backend(), so copying a moved-from message throws instead of copying an
// empty pointer.
ProtocolMessage::ProtocolMessage(const ProtocolMessage& src)
    : Saveable(), impl(src.backend().clone())
{
}

ProtocolMessage::ProtocolMessage(ProtocolMessage&& src) noexcept
    : Saveable(), impl(std::move(src.impl))
{
}

ProtocolMessage& ProtocolMessage::operator=(const ProtocolMessage& src)
{
  // The clone is made before impl is replaced, so a clone that throws leaves this message
  // unchanged.
  if (this != &src)
    impl = src.backend().clone();
  return *this;
}

ProtocolMessage& ProtocolMessage::operator=(ProtocolMessage&& src) noexcept
{
  // A swap, unlike the move constructor, leaves the source holding this message's former backend
  // object rather than none.
  impl.swap(src.impl);
  return *this;
}

ProtocolMessage::~ProtocolMessage() {}

std::shared_ptr<Saveable> ProtocolMessage::createAndLoad(const HeContext& he,
                                                         const SaveableHeader& header,
                                                         std::istream& in)
{
  // The header is already read, so the header-taking load reads only the body into the fresh
  // backend object.
  auto message = std::make_shared<ProtocolMessage>(he);
  message->Saveable::load(in, header);
  return message;
}

AbstractProtocolMessage& ProtocolMessage::backend() const
{
  if (!impl)
    throw std::runtime_error("ProtocolMessage: the message was moved from and holds no content");
  return *impl;
}

void ProtocolMessage::debugPrint(const std::string& title, Verbosity verbosity,
                                 std::ostream& out) const
{
  backend().debugPrint(title, verbosity, out);
}

int32_t ProtocolMessage::getContextId() const { return backend().getHeContext().getContextId(); }

void ProtocolMessage::checkSavable() const { backend().checkSavable(); }

// checkSavable has checked the backend message.
void ProtocolMessage::saveImpl(std::ostream& out) const { backend().savePart(out); }

void ProtocolMessage::loadImpl(std::istream& in) { backend().load(in); }

std::string ProtocolMessage::getClassName() const { return "ProtocolMessage"; }

// Messages are saved only inline; storage is refused for them.
bool ProtocolMessage::allowsStorage() const { return false; }

ProtocolType ProtocolMessage::getProtocolType() const { return backend().getProtocolType(); }

int ProtocolMessage::getSourceParticipantId() const
{
  return backend().getSourceParticipantId();
}

MultiPartyRole ProtocolMessage::getDestinationRole() const
{
  return backend().getDestinationRole();
}

int ProtocolMessage::getToBeReceivedOnRound() const { return backend().getToBeReceivedOnRound(); }

std::string ProtocolMessage::getMetadataAsString(bool singleLine) const
{
  return backend().getMetadataAsString(singleLine);
}

const std::shared_ptr<AbstractProtocolMessage>& ProtocolMessage::getImpl() const
{
  // Called only for its check: a moved-from message throws instead of returning a null pointer.
  backend();
  return impl;
}

} // namespace quorvane
