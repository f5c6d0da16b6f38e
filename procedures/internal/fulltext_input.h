// The input of the document procedures: one file, a folder or a file mask.
#pragma once

#include <string>
#include <vector>

namespace kavro_server_proc {

enum class DocInputKind { kFile, kMask, kFolder };

// Resolves the input as it stands or, when it names nothing and has no
// "*", beside the executable. False when it names nothing either way.
bool ResolveDocInput(std::string& path, DocInputKind& kind);
// The documents of a resolved input: the file itself (made absolute; only
// when it has a ".pdf" extension with pdfOnly), the folder's "*.pdf"
// entries, or the mask's matches whose extension is ".pdf" in any case.
std::vector<std::string> DocInputFiles(const std::string& path, DocInputKind kind, bool pdfOnly);

}  // namespace kavro_server_proc
