! Loads and stores in every addressing mode and size, GBR forms,
! read-modify-write forms, control-register moves, and a trap.
	.include "results.inc"
	.section .text.start
	.global _start
_start:
	mov.l	.Lres, r14
	mov.l	.Lstack, r15
	mov.l	.Ldata, r12
	mov.l	.Lvec, r0
	ldc	r0, vbr
	mov.l	.Lpat, r1
	mov	#0, r2
.Lfill:
	mov	r12, r3
	add	r2, r3
	mov.l	r1, @r3
	rotl	r1
	add	#4, r2
	mov	#64, r0
	cmp/eq	r0, r2
	bf	.Lfill
	! loads
	mov.b	@r12, r1
	RES	r1
	mov.w	@r12, r1
	RES	r1
	mov.l	@r12, r1
	RES	r1
	mov	r12, r2
	mov.b	@r2+, r1
	mov.w	@r2+, r1
	mov.w	@r2+, r3
	mov.l	@r2+, r4
	RES	r1
	RES	r3
	RES	r4
	RES	r2
	mov	r12, r1
	mov.l	@r1+, r1
	RES	r1
	mov	#5, r0
	mov.b	@(r0,r12), r1
	mov	#6, r0
	mov.w	@(r0,r12), r2
	mov	#8, r0
	mov.l	@(r0,r12), r3
	RES	r1
	RES	r2
	RES	r3
	mov.b	@(3,r12), r0
	RES	r0
	mov.w	@(6,r12), r0
	RES	r0
	mov.l	@(60,r12), r1
	RES	r1
	mov.w	.Lword, r1
	RES	r1
	mov.l	.Lpat, r1
	RES	r1
	! stores
	mov	r12, r2
	add	#64, r2
	mov.l	.Lpat, r1
	mov	r1, r0
	mov.b	r1, @r2
	mov.w	r0, @(2,r2)
	mov	r2, r3
	add	#12, r3
	mov.l	r1, @-r3
	mov.w	r1, @-r3
	mov.b	r1, @-r3
	RES	r3
	mov	r2, r3
	mov.l	r3, @-r3
	RES	r3
	mov	#16, r0
	mov.l	r1, @(r0,r2)
	mov.w	r1, @(r0,r2)
	mov	#21, r0
	mov.b	r1, @(r0,r2)
	mov	r1, r0
	mov.b	r0, @(7,r2)
	mov.w	r0, @(10,r2)
	mov.l	r1, @(28,r2)
	! GBR forms
	ldc	r2, gbr
	mov.l	r0, @(8,gbr)
	mov.w	r0, @(12,gbr)
	mov.b	r0, @(15,gbr)
	mov.l	@(8,gbr), r0
	RES	r0
	mov.w	@(12,gbr), r0
	RES	r0
	mov.b	@(15,gbr), r0
	RES	r0
	mov	#15, r0
	and.b	#0x3C, @(r0,gbr)
	or.b	#0x81, @(r0,gbr)
	xor.b	#0xFF, @(r0,gbr)
	tst.b	#0x10, @(r0,gbr)
	RSR
	mov	r2, r5
	add	#40, r5
	tas.b	@r5
	RSR
	tas.b	@r5
	RSR
	stc	gbr, r1
	RES	r1
	! control registers through memory
	mov.l	.Lpat, r0
	lds	r0, mach
	lds	r0, pr
	sts.l	mach, @-r15
	sts.l	macl, @-r15
	sts.l	pr, @-r15
	stc.l	gbr, @-r15
	stc.l	vbr, @-r15
	stc.l	sr, @-r15
	mov	r15, r1
	RES	r1
	ldc.l	@r15+, sr
	ldc.l	@r15+, vbr
	ldc.l	@r15+, gbr
	lds.l	@r15+, pr
	lds.l	@r15+, macl
	lds.l	@r15+, mach
	RMAC
	stc	vbr, r1
	RES	r1
	! a trap, handled by the interpreter, whose handler returns with rte
	mov.l	.Lsr_low, r0
	ldc	r0, sr
	trapa	#0x21
	RES	r0
	RSR
	.word	0x0CC3	! movca.l r0,@r12
	stc	r0_bank, r1
	RES	r1
	mova	.Lpat, r0
	RES	r0
	! the whole data area
	mov	#0, r2
.Lcopy:
	mov	r12, r3
	add	r2, r3
	mov.l	@r3, r1
	RES	r1
	add	#4, r2
	mov	#127, r0
	add	#1, r0
	cmp/eq	r0, r2
	bf	.Lcopy
.Ldone:
	sleep
	bra	.Ldone
	nop

	.align 2
.Lres:	.long	0x8C010000
.Lstack:	.long	0x8C0F0000
.Ldata:	.long	0x8C020000
.Lvec:	.long	0xA0001000
.Lpat:	.long	0x89ABCDEF
.Lsr_low:	.long	0x40000000
.Lword:	.word	0x8123
	.word	0

	.org	0x1100
trap_handler:
	stc	spc, r1
	RES	r1
	stc	ssr, r1
	RES	r1
	mov	#0x55, r0
	rte
	nop
