! Small SH-3 sequences for table-driven processor tests. The image starts with
! a table of entry addresses (in the order of the snippet enum in the tests);
! every snippet ends by branching to _halt, where the test stops.
	.section .text.start,"ax"
	.global _start
_start:
	.long	_halt		! 0
	.long	s_bra_bra	! 1
	.long	s_mova_slot	! 2
	.long	s_movl_post	! 3
	.long	s_macw		! 4
	.long	s_macl		! 5
	.long	s_shad		! 6
	.long	s_shld		! 7
	.long	s_ldc_sr	! 8
	.long	s_ldcl_sr	! 9
	.long	s_sdiv		! 10
	.long	s_trapa		! 11
	.long	s_sleep		! 12
	.long	s_costs		! 13
	.long	s_costs_end	! 14
	.long	s_irq_loop	! 15
	.long	s_vectors	! 16
	.long	s_irq_count	! 17
	.long	s_rte_slot	! 18
	.long	s_bank_moves	! 19
	.long	s_tas		! 20
	.long	s_negc		! 21
	.long	s_rmw_gbr	! 22
	.long	s_pcrel		! 23

_halt:
	bra	_halt
	nop

! A branch in a delay slot: its target is taken from the first target, and the
! instruction at the first target runs as the second branch's slot.
s_bra_bra:
	bra	1f
	.word	0xA002		! bra with displacement 2: first target + 6
	mov	#9,r3
1:	mov	#1,r1
	mov	#5,r5
	mov	#6,r6
	mov	#7,r7
	mov	#2,r2
	bra	_halt
	nop

! MOVA in a delay slot works from the branch target.
s_mova_slot:
	bra	1f
	mova	2f,r0
	nop
	nop
	.align	2
2:	.long	0
	.long	0
1:	bra	_halt
	nop

s_movl_post:
	mov.l	@r1+,r1
	bra	_halt
	nop

s_macw:
	mac.w	@r1+,@r2+
	bra	_halt
	nop

s_macl:
	mac.l	@r1+,@r2+
	bra	_halt
	nop

s_shad:
	shad	r1,r2
	bra	_halt
	nop

s_shld:
	shld	r1,r2
	bra	_halt
	nop

s_ldc_sr:
	ldc	r0,sr
	bra	_halt
	nop

s_ldcl_sr:
	ldc.l	@r1+,sr
	bra	_halt
	nop

! Signed 32 / 32 division: r1 = r1 / r0, truncating.
s_sdiv:
	mov	r1,r3
	rotcl	r3
	subc	r2,r2
	mov	#0,r3
	subc	r3,r1
	div0s	r0,r2
	.rept	32
	rotcl	r1
	div1	r0,r2
	.endr
	rotcl	r1
	addc	r3,r1
	bra	_halt
	nop

s_trapa:
	trapa	#0x20
	nop

s_sleep:
	sleep
	bra	_halt
	nop

! One instruction each; the tests execute them one at a time.
s_costs:
	bra	_halt		! 0
	bsr	_halt		! 1
	braf	r1		! 2
	bsrf	r1		! 3
	jsr	@r1		! 4
	rts			! 5
	rte			! 6
	bt/s	s_costs		! 7
	bf/s	s_costs		! 8
	mul.l	r1,r2		! 9
	dmuls.l	r1,r2		! 10
	dmulu.l	r1,r2		! 11
	stc.l	sr,@-r2		! 12
	stc.l	gbr,@-r2	! 13
	stc.l	vbr,@-r2	! 14
	stc.l	r3_bank,@-r2	! 15
	bt	s_costs		! 16
	bf	s_costs		! 17
	mac.w	@r1+,@r2+	! 18
	mac.l	@r1+,@r2+	! 19
	ldc.l	@r2+,sr		! 20
	ldc.l	@r2+,gbr	! 21
	ldc.l	@r2+,vbr	! 22
	tst.b	#1,@(r0,gbr)	! 23
	and.b	#1,@(r0,gbr)	! 24
	xor.b	#1,@(r0,gbr)	! 25
	or	#1,r0		! 26
	sleep			! 27
	tas.b	@r2		! 28
	trapa	#1		! 29
	jmp	@r1		! 30
	or.b	#1,@(r0,gbr)	! 31
	muls.w	r1,r2		! 32
	mulu.w	r1,r2		! 33
	stc.l	ssr,@-r2	! 34
	ldc.l	@r2+,ssr	! 35
	lds.l	@r2+,pr		! 36
	sts.l	pr,@-r2		! 37
	and	#1,r0		! 38
	xor	#1,r0		! 39
	tst	#1,r0		! 40
	add	r1,r2		! 41
	mov.l	@r2,r3		! 42
	.word	0x0000		! 43: defines nothing
	.word	0xFFFF		! 44: defines nothing
	ldc	r1,sr		! 45
s_costs_end:
	nop

! Interrupt programs: a loop that counts in bank 0 while the handler counts
! entries in memory from bank 1.
s_irq_loop:
1:	add	#1,r1
	bra	1b
	add	#1,r2

	.align	4
s_vectors:
	.skip	0x100
	bra	_halt		! vbr + 0x100: general exceptions (TRAPA)
	nop
	.skip	0x600 - 0x104
	mov.l	3f,r0		! vbr + 0x600: interrupts
	mov.l	@r0,r1
	add	#1,r1
	mov.l	r1,@r0
	stc	spc,r2
	mov.l	r2,@(4,r0)
	stc	ssr,r2
	mov.l	r2,@(8,r0)
	rte
	nop
	.align	2
3:	.long	s_irq_count
s_irq_count:
	.long	0		! entries
	.long	0		! last SPC
	.long	0		! last SSR

! RTE whose SSR clears SR.BL: a pending request waits for the delay slot.
s_rte_slot:
	rte
	add	#1,r5
	add	#1,r6
	bra	_halt
	nop

s_bank_moves:
	ldc	r1,r2_bank
	stc	r2_bank,r3
	ldc.l	@r4+,r5_bank
	stc.l	r5_bank,@-r6
	bra	_halt
	nop

s_tas:
	tas.b	@r1
	bra	_halt
	nop

s_negc:
	negc	r1,r2
	bra	_halt
	nop

s_rmw_gbr:
	and.b	#0x0F,@(r0,gbr)
	xor.b	#0xFF,@(r0,gbr)
	or.b	#0x40,@(r0,gbr)
	tst.b	#0x80,@(r0,gbr)
	bra	_halt
	nop

! PC-relative word and long loads.
s_pcrel:
	mov.w	1f,r1
	mov.l	2f,r2
	bra	_halt
	nop
	.align	2
1:	.word	0x8123
	.word	0
2:	.long	0x89ABCDEF
