	.section .text.start
	.global _start
_start:
	sleep
	nop
