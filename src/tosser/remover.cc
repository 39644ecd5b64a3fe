// A removal over a whole file, made of the line-at-a-time rule that a
// rewrite streams.
#include "tosser/tosser.h"

namespace tosser {

Removal RemoveLines(Remover& remover, const std::vector<std::string>& lines) {
  Removal result;
  for (const std::string& line : lines) {
    if (remover.Takes(line)) {
      result.removed.push_back(line);
    } else if (const std::string_view kept = remover.Kept(line);
               !kept.empty()) {
      result.kept.emplace_back(kept);
    }
  }
  return result;
}

}  // namespace tosser
