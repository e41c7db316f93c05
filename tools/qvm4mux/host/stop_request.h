// Ctrl-C and SIGTERM (on Windows the console's Ctrl-C, Ctrl-Break and close events): the first asks the
// run to stop, so that the muxer finishes a playable file; a second one ends the process at once.
#pragma once

// The exit status of a run that was asked to stop.
constexpr int kStoppedStatus = 130;

void InstallStopHandlers();
bool StopRequested();
// The run is over and its file finished: a console close event that waits for it may let the process
// end.
void StopHandled();
