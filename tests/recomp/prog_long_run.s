! A straight run of 60,000 nops, far longer than one module may hold, passed
! eight times, then a loop whose result lands in RAM. The run is translated in
! pieces; after every piece execution must go on exactly as on the
! interpreter. Position-independent: the tests load it into RAM.
	.include "results.inc"
	.section .text.start
	.global _start
_start:
	mov.l	.Lres, r14
	mov	#8, r9
	bra	.Lrun
	mov	#0, r1
	.align	2
.Lres:	.long	0x8C010000
.Lrun:
	.rept	60000
	nop
	.endr
	bra	.Lpassed
	add	#1, r1
	nop
.Lpassed:
	RES	r1
	dt	r9
	bt	.Lwork
	mov.l	.Lback, r0
	braf	r0
	nop
.Lfrom:
.Lwork:
	mov	#100, r2
	mov	#0, r3
.Lloop:
	add	r2, r3
	dt	r2
	bf	.Lloop
	RES	r3
.Ldone:
	sleep
	bra	.Ldone
	nop
	.align	2
.Lback:	.long	.Lrun - .Lfrom
