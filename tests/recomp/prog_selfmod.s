! Code copied to RAM and changed while it runs: a patched immediate, a
! routine that rewrites its own next instruction, and a rewritten delay slot.
	.macro RES reg
	mov.l	\reg, @r14
	add	#4, r14
	.endm
	.section .text.start
	.global _start
_start:
	mov.l	.Lres, r14
	mov.l	.Lstack, r15
	mova	blob, r0
	mov	r0, r1
	mov.l	.Lram_code, r2
	mov.l	.Lblob_len, r3
.Lcopy:
	mov.l	@r1+, r0
	mov.l	r0, @r2
	add	#4, r2
	add	#-4, r3
	tst	r3, r3
	bf	.Lcopy
	mov	#0, r3
	mov	#8, r9
.Lrounds:
	mov	#8, r8
.Lcalls:
	mov.l	.Lram_code, r2
	jsr	@r2
	nop
	dt	r8
	bf	.Lcalls
	mov	r9, r0
	shll	r0
	add	r9, r0
	mov.l	.Lram_code, r2
	mov.b	r0, @(1,r2)
	dt	r9
	bf	.Lrounds
	RES	r3
	mov	#16, r8
.Lself:
	mov.l	.Lram_self, r2
	jsr	@r2
	nop
	RES	r2
	! put the original instruction back for the next call to rewrite
	mov.l	.Lram_target, r1
	mov.w	.Lorig, r0
	mov.w	r0, @r1
	dt	r8
	bf	.Lself
	mov	#8, r8
	mov.l	.Lram_slot, r5
.Lslot:
	jsr	@r5
	nop
	RES	r4
	mov	r8, r0
	and	#1, r0
	add	#1, r0
	mov.b	r0, @(3,r5)
	dt	r8
	bf	.Lslot
.Ldone:
	sleep
	bra	.Ldone
	nop

	.align 2
.Lres:	.long	0x8C010000
.Lstack:	.long	0x8C0F0000
.Lram_code:	.long	0x8C030000
.Lram_self:	.long	0x8C030000 + (self - blob)
.Lram_slot:	.long	0x8C030000 + (slot - blob)
.Lblob_len:	.long	blob_end - blob
.Lram_target:	.long	0x8C030000 + (.Ltarget - blob)
.Lorig:	.word	0xE205
	.word	0

	.align 2
blob:
	mov	#1, r0
	rts
	add	r0, r3
	nop
self:
	mov.l	.Lnew, r1
	mova	.Ltarget, r0
	mov.w	r1, @r0
	.align 2
.Ltarget:
	mov	#5, r2
	rts
	nop
	.align 2
.Lnew:	.long	0xE209E209
slot:
	rts
	mov	#1, r4
	.align 2
blob_end:
