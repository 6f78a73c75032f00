#pragma once

#include "services/print_document.h"

#include <memory>

namespace dorlemix {

// Where the window's printed documents are opened: the system's default
// application for the file, unless a test has put a recorder in its place.
DocumentOpener &documentOpener();
// None puts the system's opener back.
void setDocumentOpener(std::shared_ptr<DocumentOpener> opener);

} // namespace dorlemix
