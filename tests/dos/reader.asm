; A node of the door that opens the database while a tool is changing it,
; for the tests of the tools beside it, a .COM program: started as
; READER FILE, it creates WAITING.TXT in the current folder, waits until a
; file GO.TXT appears there, then opens FILE through INT 21h (read/write,
; deny none, as the door opens its files), reads its first 32 bytes (a
; data file's header) into SEEN.BIN, closes FILE and ends with 0; 2 when
; FILE cannot be opened or read, 3 when the command line names no FILE.
        cpu 8086
        org 100h

start:
        mov si, 81h
        mov bl, [80h]
        xor bh, bh
        mov byte [si+bx], 0
.blanks:
        cmp byte [si], ' '
        jne .named
        inc si
        jmp .blanks
.named:
        cmp byte [si], 0
        je no_file
        mov [file], si
.word:
        cmp byte [si], ' '
        je .ended
        cmp byte [si], 0
        je .ended
        cmp byte [si], 13
        je .ended
        inc si
        jmp .word
.ended:
        mov byte [si], 0
        mov ah, 3Ch             ; create WAITING.TXT
        xor cx, cx
        mov dx, waiting_name
        int 21h
        jc cannot
        mov bx, ax
        mov ah, 3Eh
        int 21h
.wait:
        mov ax, 3D00h           ; GO.TXT there yet?
        mov dx, go_name
        int 21h
        jnc .go
        mov ah, 2Ch             ; a moment's pause: until the hundredths change
        int 21h
        mov bl, dl
.tick:
        mov ah, 2Ch
        int 21h
        cmp dl, bl
        je .tick
        jmp .wait
.go:
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov ax, 3D42h           ; open FILE, read/write, deny none
        mov dx, [file]
        int 21h
        jc cannot
        mov [handle], ax
        mov bx, ax
        mov ah, 3Fh             ; read its first 32 bytes
        mov cx, 32
        mov dx, seen
        int 21h
        jc cannot
        cmp ax, 32
        jne cannot
        mov bx, [handle]
        mov ah, 3Eh
        int 21h
        mov ah, 3Ch             ; SEEN.BIN: what was read
        xor cx, cx
        mov dx, seen_name
        int 21h
        jc cannot
        mov bx, ax
        mov ah, 40h
        mov cx, 32
        mov dx, seen
        int 21h
        jc cannot
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
cannot:
        mov ax, 4C02h
        int 21h
no_file:
        mov ax, 4C03h
        int 21h

waiting_name db 'WAITING.TXT', 0
go_name      db 'GO.TXT', 0
seen_name    db 'SEEN.BIN', 0
file         dw 0
handle       dw 0
seen         times 32 db 0
