/*
 * Gives the abstract error base its virtual destructor, defined out of line.
 */
#include "hebase/utils/RephrasableError.h"

namespace quorvane {

RephrasableError::~RephrasableError() {}

} // namespace quorvane
