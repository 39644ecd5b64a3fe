// The plans of an add and a delete, made from the rules the dialogues
// follow, what --dry-run prints of them, and the check a journal's plan
// must pass before a later run carries it on.
#include "conferences/plan.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <type_traits>

#include "conferences/conferences.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

namespace {

std::string ExportPath(std::string_view batchDir) {
  return std::string(batchDir) + "slexport.bat";
}
std::string ImportPath(std::string_view batchDir) {
  return std::string(batchDir) + "slimport.bat";
}
std::string AreasPath(std::string_view areasDir) {
  return std::string(areasDir) + "areas.bbs";
}

Step Append(std::string file, std::vector<std::string> lines) {
  return step::AppendLines{std::move(file), std::move(lines)};
}

std::vector<std::string> ImportRuleLines(const DeleteSettings& s) {
  return {s.importCdPrefix, s.importCommand, s.importCleanup};
}

}  // namespace

DeleteSettings DeleteSettings::Of(const settings::EchoSettingsLines& lines) {
  return {lines.conferencePath, lines.echoHomeDir,    lines.batchDir,
          lines.areasDir,       lines.importCdPrefix, lines.importCommand,
          lines.importCleanup};
}

DeleteSettings DeleteSettings::Read(platform::Env& env) {
  return Of(settings::EchoConfig::Read(env).lines());
}

Plan PlanAdd(const settings::EchoSettings& s, const AddRequest& request) {
  const std::string& name = request.name;
  const std::string& tag = request.tag;
  Plan plan;
  plan.operation = Operation::Add;
  plan.name = name;
  plan.tag = tag;
  plan.steps.push_back(Append(std::string(settings::LedgerFile),
                              {tosser::TagLedger::Line(name, tag)}));
  step::CreateSubboard subboard;
  subboard.name = name;
  subboard.folder = s.conferencePath;
  subboard.text = request.description;
  subboard.zone = s.zone;
  subboard.net = s.net;
  subboard.node = s.node;
  subboard.postingMode = s.postingMode;
  plan.steps.push_back(subboard);
  plan.steps.push_back(Append(
      ExportPath(s.batchDir),
      {tosser::ExportBatch::Line(name, s.exportCommand, s.echoHomeDir)}));
  plan.steps.push_back(
      Append(AreasPath(s.areasDir),
             {tosser::AreasFile::Line(name, tag, s.echoHomeDir, s.uplink)}));
  plan.steps.push_back(
      Append(ImportPath(s.batchDir),
             tosser::ImportBatch::Lines(name, s.importCdPrefix, s.importCommand,
                                        s.bbsDir, s.importCleanup)));
  plan.steps.push_back(step::MakeDirectory{s.echoHomeDir + name});
  plan.steps.push_back(step::Request{tag});
  return plan;
}

Plan PlanDelete(platform::Env& env, const DeleteSettings& s,
                std::string_view conference, bool withSubboard) {
  const std::string name(conference);
  Plan plan;
  plan.operation = Operation::Delete;
  plan.name = name;
  if (withSubboard) {
    plan.steps.push_back(step::DeleteSubboard{name, s.conferencePath});
  }
  plan.steps.push_back(step::RemoveExportLines{ExportPath(s.batchDir), name});
  plan.steps.push_back(step::RemoveImportGroup{ImportPath(s.batchDir), name,
                                               ImportRuleLines(s)});
  plan.steps.push_back(step::RemoveDirectory{s.echoHomeDir + name});
  // The ledger and AREAS.BBS are read now, before either is changed: the
  // ledger's line gives the tag that finds the area line, and that line the
  // echo AreaFix is asked to drop.
  // Both are read a line at a time, whatever their size.
  tosser::TagLedger::Search search(name);
  platform::ForEachTextLine(env, settings::LedgerFile,
                            [&](std::string_view line) { search.Add(line); });
  const tosser::TagLedger::Match match = search.Result();
  plan.tag = match.found ? match.tag : std::string();
  plan.steps.push_back(
      step::RemoveLedgerLine{std::string(settings::LedgerFile), name,
                             match.found ? match.line : std::string()});
  step::RemoveAreaLine area;
  area.file = AreasPath(s.areasDir);
  area.name = name;
  area.folder = s.echoHomeDir;
  if (match.found) area.lines = {match.tag};
  plan.steps.push_back(area);
  // The echo of the last area line that goes.
  const std::unique_ptr<tosser::Remover> areas =
      tosser::AreasFile::RemoverOf(s.echoHomeDir, name, AreaTagOf(area));
  std::string areaTag;
  platform::ForEachTextLine(env, area.file, [&](std::string_view line) {
    if (areas->Takes(line)) areaTag = tosser::AreasFile::EchoTagOf(line);
  });
  if (!areaTag.empty()) {
    plan.steps.push_back(step::Request{"-" + areaTag});
  }
  return plan;
}

namespace {

// The order in which a subscription makes its conferences, and so puts
// their subboards into the BBS's tree, which its inserts do not balance:
// the middle name of the tree's order first, then the same for each half,
// so that the new subboards make a balanced part of the tree whatever
// order the tags came in. Names in sorted order would make a chain.
std::vector<std::size_t> BalancedOrder(const std::vector<Plan>& adds) {
  const auto nameOf = [&](std::size_t i) -> const std::string& {
    for (const Step& step : adds[i].steps) {
      if (const auto* subboard = std::get_if<step::CreateSubboard>(&step)) {
        return subboard->name;
      }
    }
    return adds[i].name;
  };
  std::vector<std::size_t> sorted(adds.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  // The tree's order: the names' bytes, unsigned.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t a, std::size_t b) {
                     const std::string& x = nameOf(a);
                     const std::string& y = nameOf(b);
                     return std::lexicographical_compare(
                         x.begin(), x.end(), y.begin(), y.end(),
                         [](char p, char q) {
                           return static_cast<unsigned char>(p) <
                                  static_cast<unsigned char>(q);
                         });
                   });
  std::vector<std::size_t> order;
  order.reserve(sorted.size());
  // The ranges still to be taken, [low, high), the next on top.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (!sorted.empty()) ranges.emplace_back(0, sorted.size());
  while (!ranges.empty()) {
    const auto [low, high] = ranges.back();
    ranges.pop_back();
    const std::size_t middle = low + (high - low - 1) / 2;
    order.push_back(sorted[middle]);
    if (middle + 1 < high) ranges.emplace_back(middle + 1, high);
    if (low < middle) ranges.emplace_back(low, middle);
  }
  return order;
}

}  // namespace

Plan PlanSubscribe(const settings::EchoSettings& s,
                   const std::vector<AddRequest>& echoes) {
  Plan plan;
  plan.operation = Operation::Subscribe;
  step::Requests requests;
  // Each conference exactly as its add makes it; its request waits for
  // the one message at the end.
  std::vector<Plan> adds;
  adds.reserve(echoes.size());
  for (const AddRequest& echo : echoes) {
    adds.push_back(PlanAdd(s, echo));
    adds.back().steps.pop_back();
  }
  for (const std::size_t i : BalancedOrder(adds)) {
    plan.steps.insert(plan.steps.end(), adds[i].steps.begin(),
                      adds[i].steps.end());
    requests.lines.push_back(echoes[i].rescan > 0
                                 ? echoes[i].tag + ",R=" +
                                       std::to_string(echoes[i].rescan)
                                 : echoes[i].tag);
  }
  plan.steps.push_back(std::move(requests));
  return plan;
}

Plan PlanUnsubscribe(platform::Env& env, const DeleteSettings& s,
                     const std::vector<DeleteRequest>& conferences) {
  Plan plan;
  plan.operation = Operation::Unsubscribe;
  step::Requests requests;
  for (const DeleteRequest& conference : conferences) {
    Plan del = PlanDelete(env, s, conference.name, conference.withSubboard);
    std::string request;
    if (const auto* drop =
            del.steps.empty() ? nullptr
                              : std::get_if<step::Request>(&del.steps.back())) {
      request = drop->text;
      del.steps.pop_back();
    }
    plan.steps.insert(plan.steps.end(), del.steps.begin(), del.steps.end());
    requests.lines.push_back(std::move(request));
  }
  plan.steps.push_back(std::move(requests));
  return plan;
}

std::vector<std::size_t> ConferenceStarts(const Plan& plan) {
  const std::vector<Step>& steps = plan.steps;
  if (plan.operation == Operation::Add || plan.operation == Operation::Delete) {
    return steps.empty() ? std::vector<std::size_t>{}
                         : std::vector<std::size_t>{0};
  }
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // An add begins with its ledger line; a delete with its subboard or,
    // when the BBS had none, with its export lines.
    const bool first = plan.operation == Operation::Subscribe
                           ? KindOf(step) == StepKind::AppendLines &&
                                 FileOf(step) == settings::LedgerFile
                           : KindOf(step) == StepKind::DeleteSubboard ||
                                 (KindOf(step) == StepKind::RemoveExportLines &&
                                  (i == 0 || KindOf(steps[i - 1]) !=
                                                 StepKind::DeleteSubboard));
    if (first) starts.push_back(i);
  }
  return starts;
}

std::string ConferenceAt(const Plan& plan, std::size_t index) {
  if (plan.operation == Operation::Add || plan.operation == Operation::Delete) {
    return plan.name;
  }
  const std::vector<std::size_t> starts = ConferenceStarts(plan);
  const auto after = std::upper_bound(starts.begin(), starts.end(), index);
  if (after == starts.begin() ||
      KindOf(plan.steps[index]) == StepKind::Requests) {
    return {};
  }
  const std::size_t end = after == starts.end() ? plan.steps.size() : *after;
  // The first step of the part that names its conference: the add's
  // subboard, the delete's subboard or export lines.
  for (std::size_t i = *(after - 1); i < end; ++i) {
    if (!NameIn(plan.steps[i]).empty()) return NameIn(plan.steps[i]);
  }
  return {};
}

namespace {

// The field `get` gives of a step of a kind that has it; "" for the rest.
template <typename Get>
const std::string& FieldOf(const Step& step, Get get) {
  static const std::string none;
  return std::visit(
      [&](const auto& s) -> const std::string& {
        if constexpr (std::is_invocable_v<Get, decltype(s)>) {
          return get(s);
        } else {
          return none;
        }
      },
      step);
}

}  // namespace

const std::string& FileOf(const Step& step) {
  return FieldOf(step,
                 [](const auto& s) -> decltype((s.file)) { return s.file; });
}

const std::string& NameIn(const Step& step) {
  return FieldOf(step,
                 [](const auto& s) -> decltype((s.name)) { return s.name; });
}

std::optional<std::string_view> AreaTagOf(const step::RemoveAreaLine& step) {
  if (step.lines.empty()) return std::nullopt;
  return std::string_view(step.lines.front());
}

tosser::ImportRule ImportRuleOf(const step::RemoveImportGroup& step) {
  if (step.lines.size() != 3) return {};
  return {step.lines[0], step.lines[1], step.lines[2]};
}

namespace {

// Why the steps of one conference's add are not the add of that name, tag
// and description with the settings as they are now, or "".
std::string CheckAddPart(const settings::EchoSettings& add,
                         const std::string& name, const std::string& tag,
                         const std::vector<Step>& steps, bool withRequest) {
  if (!ValidConferenceName(name) || !ValidEchoTag(tag)) {
    return "its conference name or echo tag breaks the rules";
  }
  // An add's plan follows from its name, tag and description and the
  // settings: it must be exactly the plan they give now.
  std::string description;
  for (const Step& step : steps) {
    if (const auto* subboard = std::get_if<step::CreateSubboard>(&step)) {
      description = subboard->text;
    }
  }
  if (description.empty() || description.size() > 40 ||
      support::HasControlBytes(description)) {
    return "its description breaks the rules";
  }
  std::vector<Step> expected = PlanAdd(add, {name, description, tag}).steps;
  if (!withRequest) expected.pop_back();
  if (steps != expected) return "it does not match the settings in zylocon.cfg";
  return {};
}

// Whether a step is one a delete of conference `name` makes with these
// settings.
bool DeleteStepSound(const Step& step, const std::string& name,
                     const DeleteSettings& del) {
  if (const auto* s = std::get_if<step::DeleteSubboard>(&step)) {
    return s->name == name && s->folder == del.conferencePath;
  }
  if (const auto* s = std::get_if<step::RemoveExportLines>(&step)) {
    return s->name == name && s->file == ExportPath(del.batchDir);
  }
  if (const auto* s = std::get_if<step::RemoveImportGroup>(&step)) {
    return s->name == name && s->file == ImportPath(del.batchDir) &&
           s->lines == ImportRuleLines(del);
  }
  if (const auto* s = std::get_if<step::RemoveDirectory>(&step)) {
    return s->folder == del.echoHomeDir + name;
  }
  if (const auto* s = std::get_if<step::RemoveLedgerLine>(&step)) {
    return s->name == name && s->file == settings::LedgerFile &&
           (s->text.empty() || tosser::TagLedger({s->text}).Find(name).found) &&
           !support::HasControlBytes(s->text);
  }
  if (const auto* s = std::get_if<step::RemoveAreaLine>(&step)) {
    return s->name == name && s->file == AreasPath(del.areasDir) &&
           s->folder == del.echoHomeDir && s->lines.size() <= 1 &&
           (s->lines.empty() || !support::HasControlBytes(s->lines[0]));
  }
  return false;
}

// A drop request as a delete makes it: -TAG, one word.
bool DropRequestSound(std::string_view text) {
  return text.size() > 1 && text[0] == '-' &&
         text.find(' ') == std::string_view::npos &&
         !support::HasControlBytes(text);
}

// A rescan's count as a subscription writes it after ",R=": a number of
// messages from 1 up, in digits, with no 0 before it.
bool RescanCountSound(std::string_view count) {
  int messages = 0;
  const auto [end, error] =
      std::from_chars(count.data(), count.data() + count.size(), messages);
  return error == std::errc() && end == count.data() + count.size() &&
         messages > 0 && count.front() != '0';
}

// Why a subscription's or an unsubscription's plan is not one they make,
// or "": each conference's part must be the add (or the delete) of its
// conference, the names and tags each once, and the one request last, with
// a line for each part.
std::string CheckManyPlan(const Plan& plan, const settings::EchoSettings& add,
                          const DeleteSettings& del) {
  const bool subscribe = plan.operation == Operation::Subscribe;
  const auto* last = plan.steps.empty()
                         ? nullptr
                         : std::get_if<step::Requests>(&plan.steps.back());
  if (!plan.name.empty() || !plan.tag.empty() || last == nullptr) {
    return "it is not a plan a subscription makes";
  }
  const std::vector<std::size_t> starts = ConferenceStarts(plan);
  const std::vector<std::string>& requests = last->lines;
  if (starts.empty() || starts.front() != 0 || starts.size() > MaximumEchoes ||
      requests.size() != starts.size()) {
    return "it is not a plan a subscription makes";
  }
  std::vector<std::string> names, tags;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end =
        k + 1 < starts.size() ? starts[k + 1] : plan.steps.size() - 1;
    const std::vector<Step> part(
        plan.steps.begin() + static_cast<std::ptrdiff_t>(starts[k]),
        plan.steps.begin() + static_cast<std::ptrdiff_t>(end));
    const std::string name = ConferenceAt(plan, starts[k]);
    names.push_back(support::UpperCased(name));
    if (subscribe) {
      // The request line is the echo's tag, or the tag and ",R=N" when a
      // rescan of N messages was asked for (a tag may hold ",R=" itself).
      std::string tag = requests[k];
      std::string why = CheckAddPart(add, name, tag, part,
                                     /*withRequest=*/false);
      const std::size_t rescan = tag.rfind(",R=");
      if (!why.empty() && rescan != std::string::npos &&
          RescanCountSound(std::string_view(tag).substr(rescan + 3))) {
        tag.resize(rescan);
        why = CheckAddPart(add, name, tag, part, /*withRequest=*/false);
      }
      if (!why.empty()) return why;
      tags.push_back(support::UpperCased(tag));
      continue;
    }
    if (!DeletableName(name)) {
      return "its conference name breaks the rules";
    }
    // A delete's part: its subboard when the BBS had it, then the five
    // clean-ups in their order.
    static constexpr StepKind Order[] = {
        StepKind::RemoveExportLines, StepKind::RemoveImportGroup,
        StepKind::RemoveDirectory, StepKind::RemoveLedgerLine,
        StepKind::RemoveAreaLine};
    const std::size_t first =
        KindOf(part.front()) == StepKind::DeleteSubboard ? 1 : 0;
    if (part.size() != first + std::size(Order)) {
      return "a step of it is not one a delete makes";
    }
    for (std::size_t i = 0; i < part.size(); ++i) {
      if ((i >= first && KindOf(part[i]) != Order[i - first]) ||
          !DeleteStepSound(part[i], name, del)) {
        return "a step of it is not one a delete makes";
      }
    }
    if (!requests[k].empty() && !DropRequestSound(requests[k])) {
      return "a step of it is not one a delete makes";
    }
  }
  for (std::vector<std::string>* list : {&names, &tags}) {
    std::sort(list->begin(), list->end());
    if (std::adjacent_find(list->begin(), list->end()) != list->end()) {
      return "it names a conference or an echo twice";
    }
  }
  return {};
}

}  // namespace

std::string CheckPlan(const Plan& plan, const settings::EchoSettings& add,
                      const DeleteSettings& del) {
  const std::string& name = plan.name;
  if (plan.operation == Operation::Subscribe ||
      plan.operation == Operation::Unsubscribe) {
    return CheckManyPlan(plan, add, del);
  }
  if (plan.operation == Operation::Add) {
    return CheckAddPart(add, name, plan.tag, plan.steps, /*withRequest=*/true);
  }
  if (plan.operation == Operation::Balance) {
    // One step, the balance of the tree, and nothing of a conference.
    const bool sound = name.empty() && plan.tag.empty() &&
                       plan.steps.size() == 1 &&
                       std::holds_alternative<step::BalanceTree>(plan.steps[0]);
    return sound ? std::string() : "a step of it is not one a balance makes";
  }
  if (!DeletableName(name)) {
    return "its conference name breaks the rules";
  }
  // A delete's plan depends on what the files held when it was made; each
  // step must still be one a delete of this name makes with these settings.
  for (const Step& step : plan.steps) {
    const auto* request = std::get_if<step::Request>(&step);
    const bool sound = request != nullptr ? DropRequestSound(request->text)
                                          : DeleteStepSound(step, name, del);
    if (!sound) return "a step of it is not one a delete makes";
  }
  return {};
}

}  // namespace conferences
