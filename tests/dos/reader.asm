; A node of the door that opens the database while a tool is changing it,
; for the tests of the tools beside it, a .COM program: started as
; READER FILE, it creates WAITING.TXT in the current folder, waits until a
; file GO.TXT appears there, then opens FILE through INT 21h (read/write,
; deny none, as the door opens its files), reads its first 32 bytes (a
; data file's header) into SEEN.BIN, closes FILE and ends with 0; 2 when
; FILE cannot be opened or read, 3 when the command line names no FILE.
        cpu 8086
        org 100h

        jmp start
%include "node_common.inc"

start:
        first_argument
        mov [file], si
        mov ah, 3Ch             ; create WAITING.TXT
        xor cx, cx
        mov dx, waiting_name
        int 21h
        jc cannot
        mov bx, ax
        mov ah, 3Eh
        int 21h
        call wait_for_go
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
seen_name    db 'SEEN.BIN', 0
file         dw 0
handle       dw 0
seen         times 32 db 0
