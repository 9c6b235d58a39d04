; A DOS importer for the test of the DOSBox recipe, a .COM program: started
; as UTIDOS.EXE BASE FILE, it reads FILE as a DOS program does (open, read in
; blocks, close through INT 21h), writes what it read to
; \BBS\UTI\IMPORTED.UTI, and ends with the exit code it was assembled with
; (nasm -DEXIT_CODE=n, 0 by default); 2 when FILE cannot be read or the copy
; written, 3 when the command line names no FILE.
        cpu 8086
        org 100h

%ifndef EXIT_CODE
%define EXIT_CODE 0
%endif
BLOCK   equ 4096

start:
        ; The command tail: its length at 80h, the text from 81h. Ended here
        ; with a NUL so that the file name can be passed to DOS as it stands.
        mov si, 81h
        mov bl, [80h]
        xor bh, bh
        mov byte [si+bx], 0
        call skip_blanks
        call skip_word          ; the message base
        call skip_blanks
        cmp byte [si], 0
        je no_file
        mov [name_at], si
        call skip_word
        mov byte [si], 0

        mov ax, 3D00h           ; open for reading
        mov dx, [name_at]
        int 21h
        jc failed
        mov [in_handle], ax
        mov ah, 3Ch             ; create the copy
        xor cx, cx
        mov dx, copy_name
        int 21h
        jc failed
        mov [out_handle], ax
copy_block:
        mov ah, 3Fh
        mov bx, [in_handle]
        mov cx, BLOCK
        mov dx, buffer
        int 21h
        jc failed
        test ax, ax
        jz copied
        mov cx, ax
        mov ah, 40h
        mov bx, [out_handle]
        mov dx, buffer
        int 21h
        jc failed
        cmp ax, cx
        jne failed
        jmp copy_block
copied:
        mov ah, 3Eh
        mov bx, [out_handle]
        int 21h
        jc failed
        mov ah, 3Eh
        mov bx, [in_handle]
        int 21h
        mov ax, 4C00h + EXIT_CODE
        int 21h
no_file:
        mov ax, 4C03h
        int 21h
failed:
        mov ax, 4C02h
        int 21h

; SI past spaces and tabs.
skip_blanks:
        cmp byte [si], ' '
        je .next
        cmp byte [si], 9
        jne .done
.next:  inc si
        jmp skip_blanks
.done:  ret

; SI past one word: up to a space, a tab or the NUL.
skip_word:
        cmp byte [si], 0
        je .done
        cmp byte [si], ' '
        je .done
        cmp byte [si], 9
        je .done
        inc si
        jmp skip_word
.done:  ret

copy_name  db '\BBS\UTI\IMPORTED.UTI', 0
name_at    dw 0
in_handle  dw 0
out_handle dw 0
buffer:                         ; BLOCK bytes of the program's segment
