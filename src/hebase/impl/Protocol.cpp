/*
 * Forwards each protocol call to a backend protocol object held by shared pointer. The wrapper
 * itself only validates enum arguments before forwarding, so the backend never sees a role or
 * verbosity outside its enum.
 */
#include "hebase/impl/Protocol.h"

#include "hebase/impl/MultiPartyRole.h"
#include "hebase/impl/ProtocolMessage.h"
#include "hebase/utils/Printable.h"

namespace quorvane {

Protocol::Protocol(std::shared_ptr<AbstractProtocol> impl) : impl(std::move(impl)) {}

Protocol::~Protocol() {}

void Protocol::debugPrint(const std::string& title, Verbosity verbosity, std::ostream& out) const
{
  impl->debugPrint(title, verbosity, out);
}

void Protocol::resetProtocol() { impl->resetProtocol(); }

bool Protocol::executeNextRound(std::vector<ProtocolMessage>& outputMessages,
                                const std::vector<ProtocolMessage>& inputMessages)
{
  return impl->executeNextRound(outputMessages, inputMessages);
}

bool Protocol::isInputMessageValidForCurrentRound(const ProtocolMessage& message) const
{
  return impl->isInputMessageValidForCurrentRound(message);
}

bool Protocol::needsAnotherRound() const { return impl->needsAnotherRound(); }

int Protocol::getCurrentRound() const { return impl->getCurrentRound(); }

int Protocol::getTotalNumberOfRounds() const { return impl->getTotalNumberOfRounds(); }

std::set<MultiPartyRole> Protocol::getRoles() const { return impl->getRoles(); }

bool Protocol::isRole(MultiPartyRole role) const
{
  // A value cast from an integer outside the role enum throws std::invalid_argument here, before
  // the backend is asked.
  checkMember(role, "role");
  return impl->isRole(role);
}

ProtocolType Protocol::getProtocolType() const { return impl->getProtocolType(); }

void Protocol::setVerbosity(int verbosity)
{
  // The plain int is cast to Verbosity only so that checkMember can refuse an out-of-range value
  // before the backend stores it.
  checkMember(static_cast<Verbosity>(verbosity), "verbosity");
  impl->setVerbosity(verbosity);
}

} // namespace quorvane
