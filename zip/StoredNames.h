// StoredNames.h - the bare names entries store: unique within an archive, so that a reader
// that restores every entry into one folder loses none.
#ifndef KELTO_ZIP_STOREDNAMES_H_
#define KELTO_ZIP_STOREDNAMES_H_

#include <string>
#include <vector>

namespace kelto {

// The name for the nth file (n of 2 or more) of a bare name: its stem, "~", n in decimal and
// its extension. The extension is the name from its last "." on, unless that "." is the
// name's first byte ("a.tar.gz" gives "a.tar~2.gz", "README" gives "README~2", ".profile"
// gives ".profile~2"). "~" and the digits go in before a "." or at the end, where no
// double-byte character can be cut.
std::string DerivedStoredName(const std::string& strBare, unsigned n);

// The stored names of files packed in this order, from their bare names: the first file of
// each bare name keeps it; each later one takes DerivedStoredName with the least n of 2 or
// more that gives a name no file of the list bears and none takes before it. Names compare
// as bytes, case included. The result is unique and as long as the list.
std::vector<std::string> UniqueStoredNames(const std::vector<std::string>& bareNames);

}  // namespace kelto

#endif  // KELTO_ZIP_STOREDNAMES_H_
