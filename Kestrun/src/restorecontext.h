// What every role restore is handed when it is made, the Ovix Server answer
// it reads, and the statuses its steps return. A role needs nothing from the
// restore manager beyond these.
//
// Every role class has the same plain members, which the manager takes in
// this order: kQuestion (whether to restore the role), kSetFolder and
// kMissingMessage (its subtree in the set, and what is printed when it is
// missing), ask() (its own questions), kAction (its Ovix Server question,
// nullptr for none) with readAnswer() (taking the answer through the common
// readers), and its restore operation.
#ifndef KESTRUN_RESTORECONTEXT_H
#define KESTRUN_RESTORECONTEXT_H

#include <string>
#include <vector>

#include "dialogue.h"
#include "extractToken.h"
#include "ovixconfig.h"

class Reporter;

// Results of the steps of a role restore.
enum RoleStatus {
    ROLE_OK = 0,
    ROLE_SKIPPED,  // not started: its subtree or its settings are missing; its message is printed
    ROLE_FAILED,   // an item failed while being restored; its message is printed
    ROLE_END_OF_INPUT,  // input ended during one of the role's questions
    ROLE_BAD_ANSWER,    // an Ovix Server answer that is not XML
};

struct RestoreContext {
    Reporter& reporter;
    std::string setFolder;         // the backup set folder, as the administrator typed it
    Dialogue* dialogue = nullptr;  // for roles that ask the administrator
    std::string panelConfFile = OVIXCONFFILE;  // service settings are read here
};

// The restore tool's "yes": an answer that begins with it, in any case.
inline bool saysYes(const std::string& answer) {
    return startsWithIgnoreCase(answer, "yes");
}

// The restore tool's questions: an over-long answer is "Wrong Input" whatever
// the question, and the end of input ends the line, so that the shell's
// prompt starts on a line of its own.
inline DialogueStyle restoreDialogueStyle() {
    DialogueStyle style;
    style.overLong = MSG_WRONG_INPUT;
    style.lineEndAtEnd = true;
    return style;
}

// An Ovix Server answer to a role's question.
struct ServerAnswer {
    bool connected = false;            // false: no connection, or no answer came
    std::vector<std::string> entries;  // empty unless the answer carried the action asked
};

#endif
