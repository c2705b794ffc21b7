#include "js/mailboxregistry.h"
MailBoxRegistry& MailBoxRegistry::instance() {
    static MailBoxRegistry* r = new MailBoxRegistry();
    return *r;
}
bool MailBoxRegistry::taskHasMailBoxes(JSTask*) { return false; }
void MailBoxRegistry::deleteTaskMailBoxes(JSTask*) {}
