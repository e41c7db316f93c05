// Ctrl-C, SIGTERM and SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break and close events): the first
// asks the run to stop, so that the muxer finishes a playable file. A second one while the file is being
// finished ends the process at once with kUnfinishedStatus, saying so. SIGPIPE is ignored: a reader of the
// progress or the summary that goes away costs the run nothing.
#pragma once

#include <string>

#include "platform/win32.h"

// The exit status of a run ended by a second request before its file was finished.
constexpr int kUnfinishedStatus = 1;

// `output` names the file in the message a second request prints.
void InstallStopHandlers(const std::string& output);
bool StopRequested();
// Set while StopRequested holds, so that the run waits on it beside its other events instead of looking
// at StopRequested now and then: a manual-reset event, made at the first call and never closed.
// (A signal handler may not set an event: natively it wakes a thread of its own through an eventfd,
// which sets it.)
HANDLE StopEvent();
// The exit status of a run that was asked to stop: 128 + the signal's number, as shells report a process a
// signal ended (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int StoppedStatus();
// Inputs read from pipes end at a request: what their producer sent is the stream. True from the first
// request on, also after TakeStopAsEndOfInputs.
bool InputsEndRequested();
// The request ended the inputs read from pipes, and the run goes on to mux what they sent: StopRequested
// is false again, and a next request stops the muxing as a first one would. StoppedStatus stays the
// request's.
void TakeStopAsEndOfInputs();
// The run is over and its file finished: a second request no longer leaves it unfinished, and a console
// close event that waits for it may let the process end.
void StopHandled();
