// TCC1 PWM library: the buzzer tone on PB11, about 1 kHz, started and stopped by the caller.
#ifndef PLIB_TCC1_H
#define PLIB_TCC1_H

extern "C" {

void TCC1_PWMInitialize(void);
void TCC1_PWMStart(void);
void TCC1_PWMStop(void);

}  // extern "C"

#endif  // PLIB_TCC1_H
