# The slow path of every generated entry point (cmake/LazyLibs.cmake): %r11 holds the entry's
# slot, %r10 its library. The caller's argument registers (and %rax, the vector count of a
# variadic call) are kept across the binder, then the call goes on to the function as if the
# caller had called it.
	.text
	.globl halvorn_lazy_enter
	.hidden halvorn_lazy_enter
	.type halvorn_lazy_enter,@function
	.p2align 4
halvorn_lazy_enter:
	.cfi_startproc
	pushq %rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq %rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq %rdi
	pushq %rsi
	pushq %rdx
	pushq %rcx
	pushq %r8
	pushq %r9
	pushq %rax
	# Seven pushes after %rbp leave %rsp 8 off a 16-byte boundary; 136 restores it.
	subq $136, %rsp
	movaps %xmm0, 0(%rsp)
	movaps %xmm1, 16(%rsp)
	movaps %xmm2, 32(%rsp)
	movaps %xmm3, 48(%rsp)
	movaps %xmm4, 64(%rsp)
	movaps %xmm5, 80(%rsp)
	movaps %xmm6, 96(%rsp)
	movaps %xmm7, 112(%rsp)
	movq %r11, %rdi
	movq %r10, %rsi
	call halvorn_lazy_bind
	movq %rax, %r11
	movaps 0(%rsp), %xmm0
	movaps 16(%rsp), %xmm1
	movaps 32(%rsp), %xmm2
	movaps 48(%rsp), %xmm3
	movaps 64(%rsp), %xmm4
	movaps 80(%rsp), %xmm5
	movaps 96(%rsp), %xmm6
	movaps 112(%rsp), %xmm7
	addq $136, %rsp
	popq %rax
	popq %r9
	popq %r8
	popq %rcx
	popq %rdx
	popq %rsi
	popq %rdi
	popq %rbp
	.cfi_def_cfa %rsp, 8
	jmpq *%r11
	.cfi_endproc
	.size halvorn_lazy_enter, .-halvorn_lazy_enter
	.section .note.GNU-stack,"",@progbits
