// Must not compile: no declaration of the library names vkCreateEvent, so
// there is no code list for it, and the compiler says which list is missing.
#include "brindok_core/util/error.hpp"

BRINDOK_ERROR_ENUM(EventError, BRINDOK_ERROR_CODES_OF(vkCreateEvent));
