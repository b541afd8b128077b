// Polled master driver for I2C4 at 100 kHz: one operation per bus event. Callers build the
// transactions and pass complete address bytes ((7-bit address << 1) | R/W). Not re-entrant:
// one transaction at a time (the obstacle check in the measure-timer handler is the only
// run-time user).
#pragma once

// Each wait for the end of a bus event gives up after this long (a byte takes 90 us).
#define I2C_EVENT_TIMEOUT_US 1000u

// Set when a bus event did not end in time (the module is then reset); cleared by callers
// before a transaction they want to judge.
extern volatile bool i2c_timed_out;

void configI2C();  // I2C4BRG = 47 (~100 kHz at PBCLK 10 MHz), module on
void startI2C();
void rstartI2C();
void stopI2C();
// Sends the low 8 bits of data; returns ACKSTAT: 0 acknowledged, 1 not acknowledged.
int putI2C(int data);
// Receives one byte and answers with ACK (bit 0 of ack2send 0) or NACK (1).
unsigned char getI2C(int ack2send);
// The opening of a register read: START, the device's write address, the register number,
// REPEATED START and the read address (write address | 1). Returns the ACKSTAT of the write
// address: 0 when the device answered.
int beginRegisterRead(int write_address, int reg);
