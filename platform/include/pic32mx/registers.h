// Register map of the PIC32MX695F512H peripherals this firmware uses: KSEG1 addresses,
// bit masks and fields under the datasheet's names. Each Sfr has SET/CLR/INV companions at +8/+4/+C (none are used on TXREG,
// RXREG, I2CxRCV or DDPCON).
#pragma once

#include "sfr.h"

// ---- Oscillator -------------------------------------------------------------------------
inline constexpr Sfr OSCCON{0xBF80F000};
inline constexpr SfrField OSCCON_COSC{12, 3};   // current oscillator; 4 = secondary (32.768 kHz)
inline constexpr SfrField OSCCON_PBDIV{19, 2};  // peripheral bus clock = SYSCLK >> PBDIV
inline constexpr uint32_t OSCCON_COSC_SOSC = 4;

// ---- Debug port, analog pins --------------------------------------------------------------
inline constexpr Sfr DDPCON{0xBF80F200};
inline constexpr uint32_t DDPCON_JTAGEN = 1u << 3;
inline constexpr Sfr AD1PCFG{0xBF809060};  // 1 = digital pin

// ---- I/O ports (no port A on this part) --------------------------------------------------
inline constexpr Sfr TRISB{0xBF886040};
inline constexpr Sfr PORTB{0xBF886050};
inline constexpr Sfr LATB{0xBF886060};
inline constexpr Sfr TRISC{0xBF886080};
inline constexpr Sfr PORTC{0xBF886090};
inline constexpr Sfr LATC{0xBF8860A0};
inline constexpr Sfr TRISD{0xBF8860C0};
inline constexpr Sfr PORTD{0xBF8860D0};
inline constexpr Sfr LATD{0xBF8860E0};
inline constexpr Sfr TRISE{0xBF886100};
inline constexpr Sfr PORTE{0xBF886110};
inline constexpr Sfr LATE{0xBF886120};
inline constexpr Sfr TRISF{0xBF886140};
inline constexpr Sfr PORTF{0xBF886150};
inline constexpr Sfr LATF{0xBF886160};
inline constexpr Sfr TRISG{0xBF886180};
inline constexpr Sfr PORTG{0xBF886190};
inline constexpr Sfr LATG{0xBF8861A0};

// Latch bit n of a port: LATx bit n drives pin Rxn.
inline constexpr uint32_t LAT_BIT(unsigned n) { return 1u << n; }

// ---- UARTs (address order is not numeric: UART2 is the block at 0x6800) -------------------
inline constexpr Sfr U1MODE{0xBF806000};
inline constexpr Sfr U1STA{0xBF806010};
inline constexpr Sfr U1TXREG{0xBF806020};
inline constexpr Sfr U1RXREG{0xBF806030};
inline constexpr Sfr U1BRG{0xBF806040};
inline constexpr Sfr U6MODE{0xBF806600};
inline constexpr Sfr U6STA{0xBF806610};
inline constexpr Sfr U6TXREG{0xBF806620};
inline constexpr Sfr U6RXREG{0xBF806630};
inline constexpr Sfr U6BRG{0xBF806640};
inline constexpr Sfr U2MODE{0xBF806800};
inline constexpr Sfr U2STA{0xBF806810};
inline constexpr Sfr U2TXREG{0xBF806820};
inline constexpr Sfr U2RXREG{0xBF806830};
inline constexpr Sfr U2BRG{0xBF806840};

inline constexpr uint32_t UxMODE_ON = 1u << 15;
inline constexpr uint32_t UxMODE_BRGH = 1u << 3;    // 1: rate = PBCLK / (4 (BRG + 1))
inline constexpr SfrField UxMODE_PDSEL{1, 2};
inline constexpr uint32_t UxMODE_STSEL = 1u << 0;

inline constexpr uint32_t UxSTA_URXDA = 1u << 0;   // receive FIFO holds a character
inline constexpr uint32_t UxSTA_OERR = 1u << 1;    // receive overrun; clearing it empties the FIFO
inline constexpr uint32_t UxSTA_FERR = 1u << 2;
inline constexpr uint32_t UxSTA_PERR = 1u << 3;
inline constexpr uint32_t UxSTA_RIDLE = 1u << 4;
inline constexpr SfrField UxSTA_URXISEL{6, 2};
inline constexpr uint32_t UxSTA_TRMT = 1u << 8;    // shift register and FIFO empty
inline constexpr uint32_t UxSTA_UTXBF = 1u << 9;   // transmit FIFO full
inline constexpr uint32_t UxSTA_UTXEN = 1u << 10;
inline constexpr uint32_t UxSTA_URXEN = 1u << 12;
inline constexpr SfrField UxSTA_UTXISEL{14, 2};

// ---- Timers 2 to 5 (type B) ---------------------------------------------------------------
inline constexpr Sfr T2CON{0xBF800800};
inline constexpr Sfr TMR2{0xBF800810};
inline constexpr Sfr PR2{0xBF800820};
inline constexpr Sfr T3CON{0xBF800A00};
inline constexpr Sfr TMR3{0xBF800A10};
inline constexpr Sfr PR3{0xBF800A20};
inline constexpr Sfr T4CON{0xBF800C00};
inline constexpr Sfr TMR4{0xBF800C10};
inline constexpr Sfr PR4{0xBF800C20};
inline constexpr Sfr T5CON{0xBF800E00};
inline constexpr Sfr TMR5{0xBF800E10};
inline constexpr Sfr PR5{0xBF800E20};

inline constexpr uint32_t TxCON_ON = 1u << 15;
inline constexpr uint32_t TxCON_SIDL = 1u << 13;
inline constexpr uint32_t TxCON_TGATE = 1u << 7;
inline constexpr SfrField TxCON_TCKPS{4, 3};        // 0..6: 1:2^n, 7: 1:256
inline constexpr uint32_t TxCON_T32 = 1u << 3;      // T2CON/T4CON only
inline constexpr uint32_t TxCON_TCS = 1u << 1;      // absent on this package (no TxCK pins)

// ---- Output compare 2 (servo pulse on RD1) --------------------------------------------------
inline constexpr Sfr OC2CON{0xBF803200};
inline constexpr Sfr OC2R{0xBF803210};
inline constexpr Sfr OC2RS{0xBF803220};

inline constexpr uint32_t OCxCON_ON = 1u << 15;
inline constexpr uint32_t OCxCON_OC32 = 1u << 5;
inline constexpr uint32_t OCxCON_OCFLT = 1u << 4;
inline constexpr uint32_t OCxCON_OCTSEL = 1u << 3;  // 0: Timer 2, 1: Timer 3
inline constexpr SfrField OCxCON_OCM{0, 3};
inline constexpr uint32_t OCM_PWM_NO_FAULT = 6;

// ---- I2C4 (old name I2C2A) --------------------------------------------------------------------
inline constexpr Sfr I2C4CON{0xBF805100};
inline constexpr Sfr I2C4STAT{0xBF805110};
inline constexpr Sfr I2C4ADD{0xBF805120};
inline constexpr Sfr I2C4MSK{0xBF805130};
inline constexpr Sfr I2C4BRG{0xBF805140};
inline constexpr Sfr I2C4TRN{0xBF805150};
inline constexpr Sfr I2C4RCV{0xBF805160};

inline constexpr uint32_t I2CxCON_ON = 1u << 15;
inline constexpr uint32_t I2CxCON_ACKDT = 1u << 5;  // 1 = answer with NACK
inline constexpr uint32_t I2CxCON_ACKEN = 1u << 4;
inline constexpr uint32_t I2CxCON_RCEN = 1u << 3;
inline constexpr uint32_t I2CxCON_PEN = 1u << 2;
inline constexpr uint32_t I2CxCON_RSEN = 1u << 1;
inline constexpr uint32_t I2CxCON_SEN = 1u << 0;

inline constexpr uint32_t I2CxSTAT_ACKSTAT = 1u << 15;  // 1 = last byte not acknowledged
inline constexpr uint32_t I2CxSTAT_TRSTAT = 1u << 14;
inline constexpr uint32_t I2CxSTAT_BCL = 1u << 10;
inline constexpr uint32_t I2CxSTAT_IWCOL = 1u << 7;
inline constexpr uint32_t I2CxSTAT_I2COV = 1u << 6;
inline constexpr uint32_t I2CxSTAT_P = 1u << 4;
inline constexpr uint32_t I2CxSTAT_S = 1u << 3;
inline constexpr uint32_t I2CxSTAT_RBF = 1u << 1;
inline constexpr uint32_t I2CxSTAT_TBF = 1u << 0;

// ---- DMA controller: channel 0 moves the GPS receiver's bytes into a RAM ring --------------
inline constexpr Sfr DMACON{0xBF883000};
inline constexpr uint32_t DMACON_ON = 1u << 15;
inline constexpr Sfr DCH0CON{0xBF883060};
inline constexpr Sfr DCH0ECON{0xBF883070};
inline constexpr Sfr DCH0INT{0xBF883080};
inline constexpr Sfr DCH0SSA{0xBF883090};   // source start, physical address
inline constexpr Sfr DCH0DSA{0xBF8830A0};   // destination start, physical address
inline constexpr Sfr DCH0SSIZ{0xBF8830B0};  // source size in bytes
inline constexpr Sfr DCH0DSIZ{0xBF8830C0};  // destination size in bytes
inline constexpr Sfr DCH0DPTR{0xBF8830E0};  // bytes moved into the destination block so far
inline constexpr Sfr DCH0CSIZ{0xBF8830F0};  // bytes per cell transfer
inline constexpr uint32_t DCHxCON_CHAEN = 1u << 4;  // re-armed at each block end: a ring
inline constexpr uint32_t DCHxCON_CHEN = 1u << 7;
inline constexpr SfrField DCHxECON_CHSIRQ{8, 8};      // IRQ whose event starts a cell transfer
inline constexpr uint32_t DCHxECON_SIRQEN = 1u << 4;
inline constexpr uint32_t IRQ_U6RX = 71;              // UART6 receive (IFS2/IEC2 bit 7)

// Physical address of a KSEG0/KSEG1 address (what the DMA controller is given).
inline constexpr uint32_t KVA_TO_PA(uint32_t address) { return address & 0x1FFFFFFFu; }

// ---- Interrupt controller -----------------------------------------------------------------------
inline constexpr Sfr INTCON{0xBF881000};
inline constexpr Sfr INTSTAT{0xBF881010};
inline constexpr Sfr IPTMR{0xBF881020};
inline constexpr Sfr IFS0{0xBF881030};
inline constexpr Sfr IFS1{0xBF881040};
inline constexpr Sfr IFS2{0xBF881050};
inline constexpr Sfr IEC0{0xBF881060};
inline constexpr Sfr IEC1{0xBF881070};
inline constexpr Sfr IEC2{0xBF881080};
inline constexpr Sfr IPC0{0xBF881090};
inline constexpr Sfr IPC1{0xBF8810A0};
inline constexpr Sfr IPC2{0xBF8810B0};
inline constexpr Sfr IPC3{0xBF8810C0};
inline constexpr Sfr IPC4{0xBF8810D0};
inline constexpr Sfr IPC5{0xBF8810E0};
inline constexpr Sfr IPC6{0xBF8810F0};
inline constexpr Sfr IPC7{0xBF881100};
inline constexpr Sfr IPC8{0xBF881110};
inline constexpr Sfr IPC9{0xBF881120};
inline constexpr Sfr IPC10{0xBF881130};
inline constexpr Sfr IPC11{0xBF881140};
inline constexpr Sfr IPC12{0xBF881150};

inline constexpr uint32_t INTCON_MVEC = 1u << 12;

// Flag (IFSx) and enable (IECx) bits share positions.
inline constexpr uint32_t IFS0_T2IF = 1u << 8;
inline constexpr uint32_t IFS0_OC2IF = 1u << 10;
inline constexpr uint32_t IFS0_T3IF = 1u << 12;
inline constexpr uint32_t IFS0_T4IF = 1u << 16;
inline constexpr uint32_t IFS0_T5IF = 1u << 20;
inline constexpr uint32_t IFS0_U1EIF = 1u << 26;
inline constexpr uint32_t IFS0_U1RXIF = 1u << 27;
inline constexpr uint32_t IFS0_U1TXIF = 1u << 28;
inline constexpr uint32_t IFS1_I2C4MIF = 1u << 7;  // shared with UART3 TX and SPI2 TX
inline constexpr uint32_t IFS1_U2EIF = 1u << 8;
inline constexpr uint32_t IFS1_U2RXIF = 1u << 9;
inline constexpr uint32_t IFS1_U2TXIF = 1u << 10;
inline constexpr uint32_t IFS2_U6EIF = 1u << 6;
inline constexpr uint32_t IFS2_U6RXIF = 1u << 7;
inline constexpr uint32_t IFS2_U6TXIF = 1u << 8;

inline constexpr uint32_t IEC0_T2IE = IFS0_T2IF;
inline constexpr uint32_t IEC0_T3IE = IFS0_T3IF;
inline constexpr uint32_t IEC0_T4IE = IFS0_T4IF;
inline constexpr uint32_t IEC0_T5IE = IFS0_T5IF;
inline constexpr uint32_t IEC1_I2C4MIE = IFS1_I2C4MIF;
inline constexpr uint32_t IEC1_U2EIE = IFS1_U2EIF;
inline constexpr uint32_t IEC1_U2RXIE = IFS1_U2RXIF;
inline constexpr uint32_t IEC1_U2TXIE = IFS1_U2TXIF;
inline constexpr uint32_t IEC2_U6EIE = IFS2_U6EIF;
inline constexpr uint32_t IEC2_U6RXIE = IFS2_U6RXIF;
inline constexpr uint32_t IEC2_U6TXIE = IFS2_U6TXIF;

// Priority (IP, 3 bits) and subpriority (IS, 2 bits) fields of the sources in use.
inline constexpr SfrField IPC2_T2IP{2, 3};
inline constexpr SfrField IPC2_T2IS{0, 2};
inline constexpr SfrField IPC3_T3IP{2, 3};
inline constexpr SfrField IPC3_T3IS{0, 2};
inline constexpr SfrField IPC4_T4IP{2, 3};
inline constexpr SfrField IPC4_T4IS{0, 2};
inline constexpr SfrField IPC5_T5IP{2, 3};
inline constexpr SfrField IPC5_T5IS{0, 2};
inline constexpr SfrField IPC8_U2IP{2, 3};
inline constexpr SfrField IPC8_U2IS{0, 2};
inline constexpr SfrField IPC12_U6IP{18, 3};
inline constexpr SfrField IPC12_U6IS{16, 2};
