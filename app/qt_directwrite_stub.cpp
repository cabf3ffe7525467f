// A static Qt 6.4 for Windows built without Direct2D leaves out its DirectWrite
// font database, yet the Windows platform plugin still refers to it: the
// plugin creates it only when started with "-platform windows:fontengine=directwrite".
// The program uses Qt's default (GDI) font database; this definition satisfies
// the link and stops the program with a message should that option ever be given.

#include <QtGlobal>

class QWindowsDirectWriteFontDatabase {
public:
    QWindowsDirectWriteFontDatabase();
};

QWindowsDirectWriteFontDatabase::QWindowsDirectWriteFontDatabase() {
    qFatal("This build has no DirectWrite font engine; start it without fontengine=directwrite.");
}
