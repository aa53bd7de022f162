// StoredNames.cpp - derived names for files that share a bare name.
#include "StoredNames.h"

#include <unordered_map>
#include <unordered_set>

namespace kelto {

std::string DerivedStoredName(const std::string& strBare, unsigned n) {
  std::string::size_type nDot = strBare.rfind('.');
  if (nDot == std::string::npos || nDot == 0) nDot = strBare.size();
  return strBare.substr(0, nDot) + "~" + std::to_string(n) + strBare.substr(nDot);
}

std::vector<std::string> UniqueStoredNames(const std::vector<std::string>& bareNames) {
  // Every bare name is reserved up front, so no derived name takes one a later file bears.
  std::unordered_set<std::string> taken(bareNames.begin(), bareNames.end());
  // For each bare name: whether its first file came, and the n its next derived name tries.
  // Besides the reserved bare names, only derived names of that bare name have its form (a
  // derived name gives back its stem, number and extension), so each search resumes where
  // the one before it stopped.
  struct CNext {
    bool bFirstSeen = false;
    unsigned n = 2;
  };
  std::unordered_map<std::string, CNext> next;
  std::vector<std::string> stored;
  stored.reserve(bareNames.size());
  for (const std::string& strBare : bareNames) {
    CNext& state = next[strBare];
    if (!state.bFirstSeen) {
      state.bFirstSeen = true;
      stored.push_back(strBare);
      continue;
    }
    std::string strName = DerivedStoredName(strBare, state.n++);
    while (!taken.insert(strName).second) strName = DerivedStoredName(strBare, state.n++);
    stored.push_back(std::move(strName));
  }
  return stored;
}

}  // namespace kelto
