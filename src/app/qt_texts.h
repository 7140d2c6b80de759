#pragma once

class QApplication;
class QTranslator;

namespace app {

// Qt's own texts (the Yes and No of a question, the whole file dialog) in Brazilian Portuguese,
// whatever the system's language: the operator reads Portuguese. Qt's translation is looked for
// beside the program (translations/, as the Windows package ships it), then where Qt keeps its
// translations. The translation installed (the application owns it), or null when neither place
// has it: the texts stay Qt's English.
QTranslator* LoadPortugueseQtTexts(QApplication& application);

}  // namespace app
