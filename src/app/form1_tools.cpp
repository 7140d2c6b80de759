// The window's tools beyond the update: the NCM lookup and the summary sheet. Until they are
// built, their actions say so in the status line rather than doing nothing.
#include "app/form1.h"
#include "app/text_conversion.h"
#include "messages/message.h"

namespace app {

namespace {

QString NotYetAvailable(messages::Id what) {
  return FromCp1252(messages::Message(messages::Id::WindowNotYetAvailable,
                                      {messages::Wrapped("what", messages::Message(what))})
                        .Worded(messages::Language::Portuguese));
}

}  // namespace

void TForm1::OpenNcmLookup() { ShowNote(NotYetAvailable(messages::Id::WindowToolNcmLookup)); }

void TForm1::SaveSummarySheet() { ShowNote(NotYetAvailable(messages::Id::WindowToolSummary)); }

}  // namespace app
