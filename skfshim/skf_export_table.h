// The one table of the shim's 83 exports: every other list of them (the exports themselves,
// their driver entries and entry names, the test driver's exports, the pass-through tests and
// the expected export list of the static check) is expanded from these rows.
//
// Row: SKF_EXPORT(name, family, (kinds), (parameters), (arguments))
//   family     PLAIN      forwards the call unchanged
//              APPHANDLE  first argument is an application handle issued to the caller
//              TRACKING   keeps the device and application records around the call
//   kinds      one skf::kind::Kind per parameter (skf_kinds.h): what the call trace shows of it
//              and when. Checked at compile time: one kind per parameter, each of its
//              parameter's width, every byte buffer followed by its length. A test checks that
//              every PIN, authentication datum, key value or blob, private key and plaintext is
//              a Secret.
//   arguments  the parameter names, in order (a test checks the order)
//
// Include after skf_types.h with SKF_EXPORT defined; the file undefines it at the end. The kinds
// column names the enumerators of skf::kind without qualification: expand it where they are
// visible.
// No include guard: it is meant to be expanded several times. One row per line, whatever its
// length (the static check of the built DLL reads the names from the row starts).
// clang-format off

// Device management.
SKF_EXPORT(SKF_WaitForDevEvent, PLAIN, (OutNames, InOutLen, OutInt), (LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent), (szDevName, pulDevNameLen, pulEvent))
SKF_EXPORT(SKF_CancelWaitForDevEvent, PLAIN, (), (), ())
SKF_EXPORT(SKF_EnumDev, PLAIN, (Int, OutNames, InOutLen), (BOOL bPresent, LPSTR szNameList, ULONG* pulSize), (bPresent, szNameList, pulSize))
SKF_EXPORT(SKF_ConnectDev, TRACKING, (Name, OutDev), (LPSTR szName, DEVHANDLE* phDev), (szName, phDev))
SKF_EXPORT(SKF_DisConnectDev, TRACKING, (Dev), (DEVHANDLE hDev), (hDev))
SKF_EXPORT(SKF_GetDevState, PLAIN, (Name, OutInt), (LPSTR szDevName, ULONG* pulDevState), (szDevName, pulDevState))
SKF_EXPORT(SKF_SetLabel, PLAIN, (Dev, Name), (DEVHANDLE hDev, LPSTR szLabel), (hDev, szLabel))
SKF_EXPORT(SKF_GetDevInfo, PLAIN, (Dev, OutStruct), (DEVHANDLE hDev, DEVINFO* pDevInfo), (hDev, pDevInfo))
SKF_EXPORT(SKF_LockDev, PLAIN, (Dev, Int), (DEVHANDLE hDev, ULONG ulTimeOut), (hDev, ulTimeOut))
SKF_EXPORT(SKF_UnlockDev, PLAIN, (Dev), (DEVHANDLE hDev), (hDev))
SKF_EXPORT(SKF_Transmit, PLAIN, (Dev, Bytes, Len, OutBytes, InOutLen), (DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen), (hDev, pbCommand, ulCommandLen, pbData, pulDataLen))

// Access control.
SKF_EXPORT(SKF_ChangeDevAuthKey, PLAIN, (Dev, Secret, Secret), (DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen), (hDev, pbKeyValue, ulKeyLen))
SKF_EXPORT(SKF_DevAuth, PLAIN, (Dev, Secret, Secret), (DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen), (hDev, pbAuthData, ulLen))
SKF_EXPORT(SKF_ChangePIN, APPHANDLE, (App, Int, Secret, Secret, OutInt), (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin, ULONG* pulRetryCount), (hApplication, ulPINType, szOldPin, szNewPin, pulRetryCount))
SKF_EXPORT(SKF_GetPINInfo, APPHANDLE, (App, Int, OutInt, OutInt, OutInt), (HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount, BOOL* pbDefaultPin), (hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin))
SKF_EXPORT(SKF_VerifyPIN, APPHANDLE, (App, Int, Secret, OutInt), (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount), (hApplication, ulPINType, szPIN, pulRetryCount))
SKF_EXPORT(SKF_UnblockPIN, APPHANDLE, (App, Secret, Secret, OutInt), (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount), (hApplication, szAdminPIN, szNewUserPIN, pulRetryCount))
SKF_EXPORT(SKF_ClearSecureState, APPHANDLE, (App), (HAPPLICATION hApplication), (hApplication))

// Application management.
SKF_EXPORT(SKF_CreateApplication, TRACKING, (Dev, Name, Secret, Int, Secret, Int, Flags, OutApp), (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights, HAPPLICATION* phApplication), (hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount, dwCreateFileRights, phApplication))
SKF_EXPORT(SKF_EnumApplication, PLAIN, (Dev, OutNames, InOutLen), (DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize), (hDev, szAppName, pulSize))
SKF_EXPORT(SKF_DeleteApplication, PLAIN, (Dev, Name), (DEVHANDLE hDev, LPSTR szAppName), (hDev, szAppName))
SKF_EXPORT(SKF_OpenApplication, TRACKING, (Dev, Name, OutApp), (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication), (hDev, szAppName, phApplication))
SKF_EXPORT(SKF_CloseApplication, TRACKING, (App), (HAPPLICATION hApplication), (hApplication))

// File management.
SKF_EXPORT(SKF_CreateFile, APPHANDLE, (App, Name, Int, Flags, Flags), (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights), (hApplication, szFileName, ulFileSize, ulReadRights, ulWriteRights))
SKF_EXPORT(SKF_DeleteFile, APPHANDLE, (App, Name), (HAPPLICATION hApplication, LPSTR szFileName), (hApplication, szFileName))
SKF_EXPORT(SKF_EnumFiles, APPHANDLE, (App, OutNames, InOutLen), (HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize), (hApplication, szFileList, pulSize))
SKF_EXPORT(SKF_GetFileInfo, APPHANDLE, (App, Name, OutStruct), (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo), (hApplication, szFileName, pFileInfo))
SKF_EXPORT(SKF_ReadFile, APPHANDLE, (App, Name, Int, Int, OutBytes, InOutLen), (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen), (hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen))
SKF_EXPORT(SKF_WriteFile, APPHANDLE, (App, Name, Int, Bytes, Len), (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize), (hApplication, szFileName, ulOffset, pbData, ulSize))

// Container management.
SKF_EXPORT(SKF_CreateContainer, APPHANDLE, (App, Name, OutCon), (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer), (hApplication, szContainerName, phContainer))
SKF_EXPORT(SKF_DeleteContainer, APPHANDLE, (App, Name), (HAPPLICATION hApplication, LPSTR szContainerName), (hApplication, szContainerName))
SKF_EXPORT(SKF_EnumContainer, APPHANDLE, (App, OutNames, InOutLen), (HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize), (hApplication, szContainerName, pulSize))
SKF_EXPORT(SKF_OpenContainer, APPHANDLE, (App, Name, OutCon), (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer), (hApplication, szContainerName, phContainer))
SKF_EXPORT(SKF_CloseContainer, PLAIN, (Con), (HCONTAINER hContainer), (hContainer))
SKF_EXPORT(SKF_GetContainerType, PLAIN, (Con, OutInt), (HCONTAINER hContainer, ULONG* pulContainerType), (hContainer, pulContainerType))
SKF_EXPORT(SKF_ImportCertificate, PLAIN, (Con, Int, Bytes, Len), (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen), (hContainer, bSignFlag, pbCert, ulCertLen))
SKF_EXPORT(SKF_ExportCertificate, PLAIN, (Con, Int, OutBytes, InOutLen), (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen), (hContainer, bSignFlag, pbCert, pulCertLen))

// Cryptographic services.
SKF_EXPORT(SKF_GenRandom, PLAIN, (Dev, OutBytes, Len), (DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen), (hDev, pbRandom, ulRandomLen))
SKF_EXPORT(SKF_GenExtRSAKey, PLAIN, (Dev, Int, Secret), (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob), (hDev, ulBitsLen, pBlob))
SKF_EXPORT(SKF_GenRSAKeyPair, PLAIN, (Con, Int, OutStruct), (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob), (hContainer, ulBitsLen, pBlob))
SKF_EXPORT(SKF_ImportRSAKeyPair, PLAIN, (Con, Alg, Secret, Secret, Secret, Secret), (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen), (hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen))
SKF_EXPORT(SKF_RSASignData, PLAIN, (Con, Bytes, Len, OutBytes, InOutLen), (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen), (hContainer, pbData, ulDataLen, pbSignature, pulSignLen))
SKF_EXPORT(SKF_RSAVerify, PLAIN, (Dev, Struct, Bytes, Len, Bytes, Len), (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen), (hDev, pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen))
SKF_EXPORT(SKF_RSAExportSessionKey, PLAIN, (Con, Alg, Struct, Secret, Secret, OutKey), (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey), (hContainer, ulAlgId, pPubKey, pbData, pulDataLen, phSessionKey))
SKF_EXPORT(SKF_ExtRSAPubKeyOperation, PLAIN, (Dev, Struct, Bytes, Len, OutBytes, InOutLen), (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen), (hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen))
SKF_EXPORT(SKF_ExtRSAPriKeyOperation, PLAIN, (Dev, Secret, Bytes, Len, Secret, Secret), (DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen), (hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen))
SKF_EXPORT(SKF_GenECCKeyPair, PLAIN, (Con, Alg, OutStruct), (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob), (hContainer, ulAlgId, pBlob))
SKF_EXPORT(SKF_ImportECCKeyPair, PLAIN, (Con, Secret), (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob), (hContainer, pEnvelopedKeyBlob))
SKF_EXPORT(SKF_ECCSignData, PLAIN, (Con, Bytes, Len, OutStruct), (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature), (hContainer, pbData, ulDataLen, pSignature))
SKF_EXPORT(SKF_ECCVerify, PLAIN, (Dev, Struct, Bytes, Len, Struct), (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature), (hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature))
SKF_EXPORT(SKF_ECCExportSessionKey, PLAIN, (Con, Alg, Struct, Secret, OutKey), (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData, HANDLE* phSessionKey), (hContainer, ulAlgId, pPubKey, pData, phSessionKey))
SKF_EXPORT(SKF_ExtECCEncrypt, PLAIN, (Dev, Struct, Secret, Secret, OutStruct), (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText), (hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText))
SKF_EXPORT(SKF_ExtECCDecrypt, PLAIN, (Dev, Secret, Struct, Secret, Secret), (DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen), (hDev, pECCPriKeyBlob, pCipherText, pbPlainText, pulPlainTextLen))
SKF_EXPORT(SKF_ExtECCSign, PLAIN, (Dev, Secret, Bytes, Len, OutStruct), (DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature), (hDev, pECCPriKeyBlob, pbData, ulDataLen, pSignature))
SKF_EXPORT(SKF_ExtECCVerify, PLAIN, (Dev, Struct, Bytes, Len, Struct), (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature), (hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature))
SKF_EXPORT(SKF_GenerateAgreementDataWithECC, PLAIN, (Con, Alg, OutStruct, Bytes, Len, OutKey), (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle), (hContainer, ulAlgId, pTempECCPubKeyBlob, pbID, ulIDLen, phAgreementHandle))
SKF_EXPORT(SKF_GenerateAgreementDataAndKeyWithECC, PLAIN, (Con, Alg, Struct, Struct, OutStruct, Bytes, Len, Bytes, Len, OutKey), (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob, ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle), (hContainer, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle))
SKF_EXPORT(SKF_GenerateKeyWithECC, PLAIN, (Key, Struct, Struct, Bytes, Len, OutKey), (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle), (hAgreementHandle, pECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle))
SKF_EXPORT(SKF_ExportPublicKey, PLAIN, (Con, Int, OutBytes, InOutLen), (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen), (hContainer, bSignFlag, pbBlob, pulBlobLen))
SKF_EXPORT(SKF_ImportSessionKey, PLAIN, (Con, Alg, Secret, Secret, OutKey), (HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey), (hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey))
SKF_EXPORT(SKF_SetSymmKey, PLAIN, (Dev, Secret, Alg, OutKey), (DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey), (hDev, pbKey, ulAlgID, phKey))
SKF_EXPORT(SKF_EncryptInit, PLAIN, (Key, Param), (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam), (hKey, EncryptParam))
SKF_EXPORT(SKF_Encrypt, PLAIN, (Key, Secret, Secret, OutBytes, InOutLen), (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen), (hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen))
SKF_EXPORT(SKF_EncryptUpdate, PLAIN, (Key, Secret, Secret, OutBytes, InOutLen), (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen), (hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen))
SKF_EXPORT(SKF_EncryptFinal, PLAIN, (Key, OutBytes, InOutLen), (HANDLE hKey, BYTE* pbEncryptedData, ULONG* ulEncryptedDataLen), (hKey, pbEncryptedData, ulEncryptedDataLen))
SKF_EXPORT(SKF_DecryptInit, PLAIN, (Key, Param), (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam), (hKey, DecryptParam))
SKF_EXPORT(SKF_Decrypt, PLAIN, (Key, Bytes, Len, Secret, Secret), (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen), (hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen))
SKF_EXPORT(SKF_DecryptUpdate, PLAIN, (Key, Bytes, Len, Secret, Secret), (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen), (hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen))
SKF_EXPORT(SKF_DecryptFinal, PLAIN, (Key, Secret, Secret), (HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen), (hKey, pbDecryptedData, pulDecryptedDataLen))
SKF_EXPORT(SKF_DigestInit, PLAIN, (Dev, Alg, Struct, Bytes, Len, OutKey), (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash), (hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash))
SKF_EXPORT(SKF_Digest, PLAIN, (Key, Bytes, Len, OutBytes, InOutLen), (HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen), (hHash, pbData, ulDataLen, pbHashData, pulHashLen))
SKF_EXPORT(SKF_DigestUpdate, PLAIN, (Key, Bytes, Len), (HANDLE hHash, BYTE* pbData, ULONG ulDataLen), (hHash, pbData, ulDataLen))
SKF_EXPORT(SKF_DigestFinal, PLAIN, (Key, OutBytes, InOutLen), (HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen), (hHash, pHashData, pulHashLen))
SKF_EXPORT(SKF_MacInit, PLAIN, (Key, Struct, OutKey), (HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac), (hKey, pMacParam, phMac))
SKF_EXPORT(SKF_Mac, PLAIN, (Key, Bytes, Len, OutBytes, InOutLen), (HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen), (hMac, pbData, ulDataLen, pbMacData, pulMacLen))
SKF_EXPORT(SKF_MacUpdate, PLAIN, (Key, Bytes, Len), (HANDLE hMac, BYTE* pbData, ULONG ulDataLen), (hMac, pbData, ulDataLen))
SKF_EXPORT(SKF_MacFinal, PLAIN, (Key, OutBytes, InOutLen), (HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen), (hMac, pbMacData, pulMacDataLen))
SKF_EXPORT(SKF_CloseHandle, PLAIN, (Key), (HANDLE hHandle), (hHandle))

// Further functions the driver offers; only their argument widths are fixed, so the shim
// passes them on as opaque values of those widths.
SKF_EXPORT(SKF_RSADecrypt, PLAIN, (Hnd, Opaque, Int, Opaque, Opaque), (HANDLE hHandle, LPVOID pArg2, ULONG ulArg3, LPVOID pArg4, LPVOID pArg5), (hHandle, pArg2, ulArg3, pArg4, pArg5))
SKF_EXPORT(SKF_ECCDecrypt, PLAIN, (Hnd, Opaque, Opaque, Opaque), (HANDLE hHandle, LPVOID pArg2, LPVOID pArg3, LPVOID pArg4), (hHandle, pArg2, pArg3, pArg4))
SKF_EXPORT(SKF_ExportCACertificate, PLAIN, (Hnd, Opaque, Opaque), (HANDLE hHandle, LPVOID pArg2, LPVOID pArg3), (hHandle, pArg2, pArg3))
SKF_EXPORT(SKF_ImportCACertificate, PLAIN, (Hnd, Opaque, Int), (HANDLE hHandle, LPVOID pArg2, ULONG ulArg3), (hHandle, pArg2, ulArg3))
SKF_EXPORT(SKFX_PriKeyDecrypt, PLAIN, (Hnd, Int, Opaque, Int, Opaque, Opaque), (HANDLE hHandle, ULONG ulArg2, LPVOID pArg3, ULONG ulArg4, LPVOID pArg5, LPVOID pArg6), (hHandle, ulArg2, pArg3, ulArg4, pArg5, pArg6))

// clang-format on

#undef SKF_EXPORT
