/* Between the two halves of the header test. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Drives a new filter through the C form of the interfaces; returns the count of failed checks. */
int CheckHeaderFromC(void);

#ifdef __cplusplus
}
#endif
