! Boot program of the synthetic ROM sets. It leaves a signature in main RAM
! and then counts in the word after it, so a test can see that the set's
! program file reached the processor at the reset address.
	.section .text.start
	.global _start
_start:
	mov.l	sig_addr, r1
	mov.l	signature, r0
	mov.l	r0, @r1
	mov	#0, r2
count:
	add	#1, r2
	mov.l	r2, @(4,r1)
	bra	count
	nop
	.align 2
sig_addr:	.long	0xAC000100
signature:	.long	0x524F4D31
