// ScriptedFrontEndTest.h - the fixture of the dialog and command tests: a scripted front end
// answers every dialog, in a fresh current folder.
#ifndef KELTO_TESTS_SCRIPTEDFRONTENDTEST_H_
#define KELTO_TESTS_SCRIPTEDFRONTENDTEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FrontEnd.h"
#include "TestSupport.h"

namespace kelto_test {

class ScriptedFrontEndTest : public ::testing::Test {
 protected:
  // Installs m_script as the front end and makes m_strDir (m_dir with links resolved) the
  // current folder.
  void SetUp() override {
    m_strStartDir = std::filesystem::current_path().string();
    m_pPrevious = SetFrontEnd(&m_script);
    m_strDir = std::filesystem::canonical(m_dir.path()).string();
    std::filesystem::current_path(m_strDir);
  }
  // Puts back the current folder and the front end; every fault the script met fails the test.
  void TearDown() override {
    std::filesystem::current_path(m_strStartDir);
    SetFrontEnd(m_pPrevious);
    for (const std::string& fault : m_script.m_faults) ADD_FAILURE() << fault;
  }

  TempDir m_dir;
  std::string m_strDir;
  CScriptedFrontEnd m_script;

 private:
  std::string m_strStartDir;
  CFrontEnd* m_pPrevious = nullptr;
};

}  // namespace kelto_test

#endif  // KELTO_TESTS_SCRIPTEDFRONTENDTEST_H_
