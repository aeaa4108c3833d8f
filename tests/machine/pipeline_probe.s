! Smallest program that shows the test image pipeline keeps byte order and placement.
	.section .text.start
	.global _start
_start:
	mov	#1, r0
	mov.l	value, r1
	rts
	nop
	.align 2
value:	.long	0x12345678
