// The one letter-case rule of every program: a name finds the entry of its folder that
// differs from it only in ASCII letter case, the name as written when it is the only
// spelling; a name with two or more spellings in its folder finds none of them (each
// caller refuses it and lists them). Parts below one that matches nothing are kept as
// written, so a new file is made as given.
#pragma once

#include <string>
#include <vector>

struct CaseMatch {
    std::string path;                    // '/' between parts; as given where nothing matched
    std::vector<std::string> spellings;  // two or more: the folder's spellings of one part,
                                         // each with the folder as given, in byte order
};

// `path` uses '/' between folders; relative to the current directory when it does not
// begin with '/'. "." and ".." are kept as they are.
CaseMatch platform_case_match(const std::string& path);

// "A, B and C", for a refusal's text.
std::string platform_case_list(const std::vector<std::string>& spellings);
// The refusal's text: "A and B differ only in letter case; rename or remove all but one of
// them".
std::string platform_case_refusal(const std::vector<std::string>& spellings);
