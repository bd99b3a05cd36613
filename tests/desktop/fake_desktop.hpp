#pragma once
#include "platform/open_link.hpp"
#include "platform/save_dialog.hpp"

#include <boost/system/errc.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vt::test {

// Records every address it is asked to open; can be told to fail.
class FakeLinkOpener final : public LinkOpener {
 public:
  boost::system::result<void> open(const std::string& url) override {
    opened.push_back(url);
    if (fail) return make_error_code(boost::system::errc::no_such_file_or_directory);
    return {};
  }
  std::vector<std::string> opened;
  bool fail = false;
};

// Answers with `answer` (nothing: the user cancelled) and records the defaults it was shown with.
class FakeSaveDialog final : public SaveDialog {
 public:
  std::optional<std::string> ask(const SaveDefaults& defaults) override {
    shown.push_back(defaults);
    return answer;
  }
  std::optional<std::string> answer;
  std::vector<SaveDefaults> shown;
};

}  // namespace vt::test
