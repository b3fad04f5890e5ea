// InstallLog.txt as the installer tests read it: the texts of its entries, each with its stamp.
#pragma once

#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace installtest {

// A name of the test's own folders as the log's ANSI text has it (they are ASCII).
inline std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

// Every entry must carry its stamp ("\r\n" or "\n", the local date and time, two blanks).
inline std::vector<std::string> InstallLogTexts(const std::wstring& path)
{
    std::vector<std::string> texts;
    const std::string log = launchertest::ReadWholeFile(path);
    static const std::regex entry("\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ([^\r]*)");
    size_t matched = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it) {
        texts.push_back((*it)[1]);
        matched += it->length();
    }
    EXPECT_EQ(log.size(), matched) << "an entry without its stamp";
    return texts;
}

}  // namespace installtest
