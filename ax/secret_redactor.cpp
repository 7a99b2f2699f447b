#include "ax/secret_redactor.h"

// Placeholder until the redaction patterns land.
namespace vexa {

std::string SecretRedactor::redact(const std::string& text) { return text; }

}  // namespace vexa
