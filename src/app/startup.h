#pragma once

// Creates every window of the program once, in its fixed order, the main window
// first; the list windows open their first queries on the way, so a missing table
// ends here with db::Error. Windows created before a failure are destroyed again.
void CreateForms();
// Destroys the windows in the reverse order (at the end of the run, and in tests).
void DestroyForms();
