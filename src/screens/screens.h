// Every dialogue and screen: the information screen, the run of the BBS's
// repair utility, the settings editors, the echo lists, the subscribe
// picker, and the Add and Delete dialogues with the listings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conferences/conferences.h"
#include "platform/environment.h"
#include "tosser/tosser.h"

namespace screens {

// HELP: a page of acknowledgements, ended by C, Q, Enter or ESC.
void ShowInformation(platform::Env& env);

// Runs the BBS's repair utility over all conferences when "repair.exe" is
// in the current directory (through the program COMSPEC names when that is
// set), or explains where to get it.
void RunRepair(platform::Env& env);

// CONFIG: the editor of "zylocon.cfg".
void EditMainSettings(platform::Env& env);
// MAKCFG: the editor of "pelmox.cfg", while PELMOX is installed.
void EditNetmailSettings(platform::Env& env);

// FIDONET, first step: the *.na echo lists of the current directory in a
// highlight-bar list; Enter sets `selection` to the one chosen.
void PickEchoListFile(platform::Env& env, std::string& selection);
// FIDONET, second step: pages through the chosen list (or backbone.na).
void ShowEchoList(platform::Env& env, const std::string& name);

// SUBSCRIBE: the picker over every echo of the echo lists (`lists`, or the
// *.na of ZYLOCON's directory), its summary with the names the sysop may
// change, and on Y the subscription, told to `progress`. Returns the exit
// code: 0 when it left without change or everything was made, 1 otherwise.
int PickEchoesToSubscribe(platform::Env& env, conferences::BbsModules& bbs,
                          const std::vector<std::string>& lists,
                          conferences::Progress& progress);

// An echo as the picker shows it.
struct PickerEcho {
  std::string tag;
  std::string description;
  std::string list;
  std::string refusal;    // why it can't be subscribed to, "" when it can
  std::string carriedBy;  // the conference or area whose tag it is already
};
// The echoes offered, each with what the ledger and AREAS.BBS say of it.
std::vector<PickerEcho> PickerEchoes(
    platform::Env& env, std::string_view areasDir,
    std::vector<tosser::EchoListEntry> offered);

class EchoPicker;
// The picker over the echoes of the echo lists (`lists`, or the *.na of
// ZYLOCON's directory), with what the ledger and AREAS.BBS say of each;
// nullptr when a list named is not there (said in a line).
std::unique_ptr<EchoPicker> OpenEchoPicker(platform::Env& env,
                                           std::string_view areasDir,
                                           const std::vector<std::string>& lists);

// The picker's screen: the echoes, the filter, the marks and the bar.
// The echoes are held as few numbers each, their texts in one buffer, so
// that a hundred thousand of them open at once in little memory.
class EchoPicker {
 public:
  EchoPicker(platform::Env& env, std::vector<PickerEcho> echoes);
  // The echoes of merged lists, `carried` giving the conference or area
  // whose tag a tag is ("" for none); whatever can't be subscribed to is
  // found as PickerEchoes finds it.
  EchoPicker(platform::Env& env, tosser::EchoListTexts echoes,
             const std::function<std::string(std::string_view tag)>& carried);
  enum class Next { Stay, Summary, Leave };
  // One key: its code and, after the 0 of an extended key, its scan code.
  Next Key(std::uint8_t code, std::uint8_t scan = 0);
  // The whole screen as it now stands.
  void Draw();
  std::size_t marks() const;
  std::vector<std::size_t> Marked() const;  // indexes into echoes()
  // The echoes, each made as a PickerEcho when it is asked for.
  class Echoes {
   public:
    explicit Echoes(const EchoPicker& picker) : picker_(picker) {}
    PickerEcho operator[](std::size_t index) const {
      return picker_.EchoAt(index);
    }
    std::size_t size() const { return picker_.texts_.size(); }

   private:
    const EchoPicker& picker_;
  };
  Echoes echoes() const { return Echoes(*this); }
  std::size_t shown() const { return visible_.size(); }

  // The names no echo's conference may have: the BBS's subboards and the
  // ledger's conferences (none until this is called).
  void SetTaken(conferences::TakenNames taken);
  // The conference name an echo gets: the sysop's own, or the one that
  // `zylocon subscribe` makes from its tag, apart from the names taken and
  // from those of the echoes marked before it in the lists' order (the
  // sysop's own reserved first). For an echo not marked, the name it would
  // get if it were marked now; "" for one that can't be subscribed to.
  std::string NameOf(std::size_t index) const;
  // The sysop's own name for an echo; "" to have one made from its tag.
  void GiveName(std::size_t index, std::string name);
  // The description an echo's conference gets: the sysop's own, or the
  // list's as the subscription takes it.
  std::string DescriptionOf(std::size_t index) const;
  void GiveDescription(std::size_t index, std::string description);

 private:
  // Why an echo can't be subscribed to: the add's rule for its tag, no
  // description, or a reason given with it.
  enum class Refusal : std::uint8_t { None, Tag, NoDescription, Given };
  PickerEcho EchoAt(std::size_t index) const;
  std::string RefusalOf(std::size_t index) const;
  bool Pickable(std::size_t index) const {
    return refusals_[index] == Refusal::None && !carriedBy_.contains(index);
  }
  // The search text and the arrays of one entry per echo, once texts_ holds
  // the echoes.
  void Prepare();
  // The names of the marked echoes, made again after a change of marks,
  // of names given or of the names taken.
  void Rename();
  // The echoes the filter keeps; `narrowed` when it only grew, so that
  // those shown are the only ones to look at.
  void Refilter(bool narrowed);
  void Move(std::ptrdiff_t by);
  void Scroll();

  platform::Env& env_;
  tosser::EchoListTexts texts_;
  std::string search_;  // texts_.text() upper-cased, at the same places
  std::vector<Refusal> refusals_;
  std::unordered_map<std::size_t, std::string> givenRefusals_;
  std::unordered_map<std::size_t, std::string> carriedBy_;
  std::vector<bool> marked_;
  std::vector<std::size_t> visible_;
  std::size_t current_ = 0;  // in visible_
  std::size_t top_ = 0;
  std::string filter_;
  bool filtering_ = false;
  bool help_ = false;
  conferences::TakenNames taken_;
  conferences::TakenNames used_;  // taken_ and the marked echoes' names
  // By echo, for those that have one: the sysop's name, the name while
  // marked, the sysop's description.
  std::unordered_map<std::size_t, std::string> given_;
  std::unordered_map<std::size_t, std::string> names_;
  std::unordered_map<std::size_t, std::string> descriptions_;
};

// The dialogues and listings of the conference jobs.

// Where a dialogue leaves the sysop.
enum class DialogueEnd {
  Menu,
  // The program ends (exit code 0), as when the BBS can't be reached after
  // the add was confirmed.
  EndOfProgram,
};

// ADDSUB: the name, description and tag dialogue, the summary and, on Yes,
// the ledger line, the subboard, the tosser lines, the *.MSG directory and
// the AreaFix request.
[[nodiscard]] DialogueEnd AddConference(platform::Env& env,
                                        conferences::BbsModules& bbs);

// DELETESUB: asks for the conference, deletes its subboard and undoes its
// tosser lines, ledger line and directory, and asks AreaFix to disconnect.
void DeleteConference(platform::Env& env, conferences::BbsModules& bbs);

// The conferences made, from SLEXPORT.BAT, with their tags.
void ListConferencesMade(platform::Env& env);
// LIST: every message subboard with its description, twenty to a page.
void ListBbsConferences(platform::Env& env, conferences::BbsModules& bbs);

}  // namespace screens
