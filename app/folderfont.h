#ifndef FOLDERFONT_H
#define FOLDERFONT_H

// The file-browse buttons of the main window show "1" in the font family
// "Wingdings", where that character is an open folder. Where the system has
// no font of that family, this registers the updater's own folder symbol font
// under that name. Call it before the form is built; calling it again does
// nothing more. Needs a QGuiApplication.
void ensureFolderFont();

#endif // FOLDERFONT_H
