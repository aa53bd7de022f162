// own_types.cpp - Kelto beside code that has BOOL and BYTE of its own, as X11's <X11/Xmd.h>
// does: the fixed-width types stay in namespace kelto.
//! [own-types]
#define KELTO_NO_GLOBAL_TYPES  // before the first Kelto header
typedef unsigned char BOOL;    // the unit's own types, as <X11/Xmd.h> defines them
typedef unsigned char BYTE;

#include <kelto/KeltoCompress.h>
//! [own-types]

#include <string>

#include "Expect.h"

using kelto_example::Expect;

static_assert(sizeof(BOOL) == 1, "the unit's own BOOL stands");

int main() {
  //! [use]
  BYTE data[] = "the unit's BYTE, the library's kelto::UINT";
  CHuffmanFile out;
  if (!out.Open("own.huf", CFile::modeCreate | CFile::modeWrite)) return 1;
  out.Write(data, static_cast<kelto::UINT>(sizeof data));
  out.Close();

  CHuffmanFile in;
  if (!in.Open("own.huf", CFile::modeRead)) return 1;
  BYTE back[sizeof data + 1];
  const kelto::UINT nGot = in.Read(back, sizeof back);
  const kelto::BOOL bDamaged = in.IsDamaged();
  in.Close();
  //! [use]
  Expect(nGot == sizeof data && !bDamaged, "the whole stream back");
  Expect(std::string(reinterpret_cast<char*>(back), nGot) ==
             std::string(reinterpret_cast<char*>(data), sizeof data),
         "the same bytes");
  return kelto_example::Failures();
}
